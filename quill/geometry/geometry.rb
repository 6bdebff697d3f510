# Loom::Geometry's Ruby half: rect containment and the Ruby quad tree. The rect, collision and
# noise natives are installed into the same module at boot, after this file has loaded.
module Loom
  module Geometry
    # Quad-tree descent stops here: a zero-size rect fits a child at every depth.
    QUADTREE_MAX_DEPTH = 32

    def self.__rect_value__ rect, key
      return rect[key] if rect.is_a? Hash
      return nil unless rect.respond_to? key
      rect.send key
    end

    # The rect's left and bottom after its anchors, and its size; nil reads as 0.
    def self.__rect_edges__ rect
      x = __rect_value__(rect, :x) || 0
      y = __rect_value__(rect, :y) || 0
      w = __rect_value__(rect, :w) || 0
      h = __rect_value__(rect, :h) || 0
      anchor_x = __rect_value__(rect, :anchor_x) || 0
      anchor_y = __rect_value__(rect, :anchor_y) || 0
      [x - anchor_x * w, y - anchor_y * h, w, h]
    end

    def self.inside_rect? inner_rect, outer_rect, tolerance = 0.0
      return nil if !inner_rect || !outer_rect
      inner_left, inner_bottom, inner_w, inner_h = __rect_edges__ inner_rect
      outer_left, outer_bottom, outer_w, outer_h = __rect_edges__ outer_rect
      inner_left + tolerance >= outer_left - tolerance &&
        inner_left + inner_w - tolerance <= outer_left + outer_w + tolerance &&
        inner_bottom + tolerance >= outer_bottom - tolerance &&
        inner_bottom + inner_h - tolerance <= outer_bottom + outer_h + tolerance
    rescue Exception => e
      raise e.class, ":inside_rect? failed for inner_rect: #{inner_rect} outer_rect: #{outer_rect}.\n#{e}"
    end

    def inside_rect? outer, tolerance = 0.0
      Geometry.inside_rect? self, outer, tolerance
    end

    def self.quadtree_bounding_box rects
      return { x: 0, y: 0, w: 0, h: 0 } if !rects || rects.empty?
      first = rects[0]
      min_x = __rect_value__ first, :x
      min_y = __rect_value__ first, :y
      max_x = min_x + __rect_value__(first, :w)
      max_y = min_y + __rect_value__(first, :h)
      rects.each do |r|
        x = __rect_value__ r, :x
        y = __rect_value__ r, :y
        right = x + __rect_value__(r, :w)
        top = y + __rect_value__(r, :h)
        min_x = x if x < min_x
        min_y = y if y < min_y
        max_x = right if right > max_x
        max_y = top if top > max_y
      end
      { x: min_x, y: min_y, w: max_x - min_x, h: max_y - min_y }
    end

    def self.__quadtree_node__ x, y, w, h
      { bounding_box: { x: x, y: y, w: w, h: h }, rects: [] }
    end

    def self.quadtree_insert_rect node, rect, depth = 0
      box = node[:bounding_box]
      return nil unless inside_rect? rect, box, 0
      if depth < QUADTREE_MAX_DEPTH
        x = box[:x]
        y = box[:y]
        half_w = box[:w] / 2
        half_h = box[:h] / 2
        node[:top_left] ||= __quadtree_node__ x, y + half_h, half_w, half_h
        node[:top_right] ||= __quadtree_node__ x + half_w, y + half_h, half_w, half_h
        node[:bottom_left] ||= __quadtree_node__ x, y, half_w, half_h
        node[:bottom_right] ||= __quadtree_node__ x + half_w, y, half_w, half_h
        [:top_left, :top_right, :bottom_left, :bottom_right].each do |key|
          child = node[key]
          return quadtree_insert_rect(child, rect, depth + 1) if inside_rect? rect, child[:bounding_box], 0
        end
      end
      node[:rects] << rect
      node
    end

    def self.quadtree_create rects
      root = { bounding_box: quadtree_bounding_box(rects), rects: [] }
      (rects || []).each { |r| quadtree_insert_rect root, r }
      root
    end

    class << self
      alias_method :quad_tree_bounding_box, :quadtree_bounding_box
      alias_method :quad_tree_insert_rect, :quadtree_insert_rect
      alias_method :quad_tree_create, :quadtree_create
      alias_method :create_quad_tree, :quadtree_create
      alias_method :create_quadtree, :quadtree_create
    end
  end
end
