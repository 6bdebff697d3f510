# The layout (args.layout, $layout): a fixed pattern of square cells with gutters laid over the
# grid (24 columns by 12 rows in landscape, 12 by 24 in portrait) that turns row and column
# requests into rects.
module Loom
  class Layout
    include SerializedText

    attr_accessor :aspect_ratio_w, :aspect_ratio_h, :orientation, :gutter_left, :gutter_right,
                  :gutter_top, :gutter_bottom, :cell_size, :gutter
    attr_writer :w, :h
    attr_reader :row_count, :col_count, :left, :bottom, :origin_name

    # gutter_left, gutter_right, gutter_top, gutter_bottom, cell_size, gutter, rows, columns
    LANDSCAPE_CONSTANTS = [18, 18, 47, 52, 48, 4, 12, 24]
    PORTRAIT_CONSTANTS = [50, 50, 15, 15, 48, 4, 24, 12]

    RECT_DEFAULTS = { row: nil, col: nil, h: 1, w: 1, dx: 0, dx_ratio: 1, dy: 0, dy_ratio: 1,
                      dh_ratio: 1, dw_ratio: 1, merge: nil, rect: :control_rect }

    class << self
      def method_missing name, *args, &block
        return super unless $layout && $layout.respond_to?(name)
        define_singleton_method(name) { |*a, &b| $layout.send(name, *a, &b) }
        $layout.send(name, *args, &block)
      end

      def respond_to_missing? name, include_private = false
        ($layout && $layout.respond_to?(name)) || super
      end
    end

    def initialize w, h, aspect_ratio_w, aspect_ratio_h, orientation
      reinitialize w, h, aspect_ratio_w, aspect_ratio_h, orientation
    end

    def tick_before left, bottom, w, h, aspect_ratio_w, aspect_ratio_h, orientation, origin_name
      __drop_debug_caches__ if origin_name != @origin_name
      resized = w != @w || h != @h
      @left = left
      @bottom = bottom
      @w = w
      @h = h
      @aspect_ratio_w = aspect_ratio_w
      @aspect_ratio_h = aspect_ratio_h
      @orientation = orientation
      @origin_name = origin_name
      # An orientation flip reinitialises the layout before the grid has its new size; the
      # corrections follow the size the layout actually draws in.
      __compute_safe_area_corrections__ if resized
      nil
    end

    def reinitialize w, h, aspect_ratio_w, aspect_ratio_h, orientation
      @origin_name = :bottom_left
      __drop_debug_caches__
      @left = 0
      @bottom = 0
      @w = w
      @h = h
      @aspect_ratio_w = aspect_ratio_w
      @aspect_ratio_h = aspect_ratio_h
      @orientation = orientation
      @gutter_left, @gutter_right, @gutter_top, @gutter_bottom, @cell_size, @gutter, @row_count, @col_count =
        orientation == :portrait ? PORTRAIT_CONSTANTS : LANDSCAPE_CONSTANTS
      __compute_safe_area_corrections__
      nil
    end

    # How far the pattern's corners move when a rect asks for safe_area: false: to within one
    # gutter of the screen's corner.
    def __compute_safe_area_corrections__
      left_dx = @gutter - @gutter_left
      top_dy = @gutter_top - 1
      bottom_dy = (@h - rect(row: 0, col: 0, w: 1, h: @row_count)[:h]).idiv(2) - @gutter
      right_dx = (@w - rect(row: 0, col: 0, w: @col_count, h: 1)[:w]).idiv(2) - @gutter
      @safe_area_corrections = {
        top_left: { dx: left_dx, dy: top_dy },
        bottom_left: { dx: left_dx, dy: bottom_dy },
        top_right: { dx: right_dx, dy: top_dy },
        bottom_right: { dx: right_dx, dy: bottom_dy }
      }
    end

    def safe_area_corrections
      @safe_area_corrections
    end

    def __drop_debug_caches__
      @debug_primitives_cache = nil
      @debug_primitives_allscreen_cache = nil
    end

    def orientation_changed!
      g = $grid
      reinitialize g.w, g.h, g.aspect_ratio_w, g.aspect_ratio_h, g.orientation
    end

    def reset
      reinitialize @w, @h, @aspect_ratio_w, @aspect_ratio_h, @orientation
    end

    def landscape?
      $grid.landscape?
    end

    def portrait?
      $grid.portrait?
    end

    # ---- rects ------------------------------------------------------------------------------

    # Positional arguments and unknown keys are ignored; a lone Hash acts as the keywords.
    def rect *args, **opts
      opts = args[0] if opts.empty? && args.length == 1 && args[0].is_a?(Hash)
      __rect__ opts
    end

    def allscreen_rect *args, **opts
      opts = args[0] if opts.empty? && args.length == 1 && args[0].is_a?(Hash)
      __rect__ opts.merge(allscreen: true)
    end

    def __range__ value, count, size
      return [value || 0, size.nil? ? 1 : size] unless value.is_a?(Array) && value.length == 2
      from, to = value
      to = to - 1 + count if to <= 0
      [from, to - from + 1]
    end

    def __rect__ opts
      col, w = __range__ opts[:col], @col_count, opts.key?(:w) ? opts[:w] : 1
      row, h = __range__ opts[:row], @row_count, opts.key?(:h) ? opts[:h] : 1

      row = row_max_index - opts[:row_from_bottom] unless opts[:row_from_bottom].nil?
      col = col_max_index - opts[:col_from_right] unless opts[:col_from_right].nil?

      dx = opts[:dx] || 0
      dy = opts[:dy] || 0
      if opts[:allscreen]
        dx += $grid.allscreen_offset_x || 0
        dy += $grid.allscreen_offset_y || 0
      end

      max_height = opts[:max_height]
      max_width = opts[:max_width]
      h = max_height if max_height && h > max_height
      w = max_width if max_width && w > max_width

      origin = opts.key?(:origin) ? opts[:origin] : :top_left
      case origin
      when :bottom_left
        row = @row_count - row - h
      when :bottom_right
        row = @row_count - row - h
        col = @col_count - col - w
      when :top_right
        col = @col_count - col - w
      end

      layout_h = opts[:layout_h] || @h
      x = @left + @gutter_left + @gutter * col + @cell_size * col
      # gutter * h - 1, not gutter * (h - 1): the full pattern sits 50 units from both the top
      # and the bottom of a 720-unit grid.
      y = @bottom + layout_h - @gutter_top - @gutter * row - @cell_size * row - @cell_size * h - (@gutter * h - 1)
      width = @gutter * (w - 1) + @cell_size * w
      height = @gutter * (h - 1) + @cell_size * h

      x += dx
      y += dy

      safe_area = opts.key?(:safe_area) ? opts[:safe_area] : true
      unless safe_area
        c = @safe_area_corrections[origin]
        if c
          x += c[:dx]
          y += (origin == :bottom_left || origin == :bottom_right) ? -c[:dy] : c[:dy]
        end
      end

      if opts[:include_col_gutter] || opts[:include_gutter]
        x -= @gutter
        width += 2 * @gutter
      end
      if opts[:include_row_gutter] || opts[:include_gutter]
        y -= @gutter
        height += 2 * @gutter
      end

      width = 0 if width < 0
      height = 0 if height < 0
      center_x = x + width / 2
      center_y = y + height / 2
      result = { x: x, y: y, w: width, h: height, center_x: center_x, center_y: center_y,
                 center: { x: center_x, y: center_y } }
      result.merge!(opts[:merge]) if opts[:merge]
      result
    end

    def __item_rect_args__ item
      if item.is_a?(Hash)
        item[:rect_args]
      elsif item.respond_to?(:rect_args)
        item.rect_args
      end
    end

    def __pick__ args, key, fallback
      return fallback unless args.respond_to?(:[])
      value = args[key]
      value.nil? ? fallback : value
    end

    def rects items, direction: :row, row: 0, col: 0, w: 1, h: 1, include_row_gutter: false,
              include_col_gutter: false
      return [] if items.nil? || items.empty?
      running_row = row
      running_col = col
      results = []
      items.each_with_index do |item, i|
        # The wrap uses the arguments' size, not the item's own.
        if direction == :row
          if running_col + w > @col_count && i > 0
            running_col = col
            running_row += h
          end
        elsif running_row + h > @row_count && i > 0
          running_row = row
          running_col += w
        end

        item_w = w
        item_h = h
        item_row_gutter = include_row_gutter
        item_col_gutter = include_col_gutter
        rect_args = __item_rect_args__ item
        if rect_args
          item_w = __pick__ rect_args, :w, w
          item_h = __pick__ rect_args, :h, h
          item_row_gutter = __pick__ rect_args, :include_row_gutter, include_row_gutter
          item_col_gutter = __pick__ rect_args, :include_col_gutter, include_col_gutter
        end

        used = { row: running_row, col: running_col, w: item_w, h: item_h,
                 include_row_gutter: item_row_gutter, include_col_gutter: item_col_gutter }
        results << rect(**used).merge(item: item, layout: used)

        if direction == :row
          running_col += item_w
        else
          running_row += item_h
        end
      end
      results
    end

    def __opt__ opts, key
      if opts.is_a?(Hash)
        opts[key]
      elsif opts.respond_to?(key)
        opts.send(key)
      end
    end

    def rect_group opts
      group = __opt__(opts, :group) || []
      row_from_bottom = __opt__ opts, :row_from_bottom
      col_from_right = __opt__ opts, :col_from_right
      r = row_from_bottom.nil? ? (__opt__(opts, :row) || 0) : row_max_index - row_from_bottom
      c = col_from_right.nil? ? (__opt__(opts, :col) || 0) : col_max_index - col_from_right
      drow = __opt__(opts, :drow) || 0
      dcol = __opt__(opts, :dcol) || 0
      w = __opt__(opts, :w) || 0
      h = __opt__(opts, :h) || 0
      merge = __opt__ opts, :merge
      running_row = r
      running_col = c
      col_offset = __opt__ opts, :col_offset
      row_offset = __opt__ opts, :row_offset
      running_col = calc_col_offset(col_offset) unless col_offset.nil?
      running_row = calc_row_offset(row_offset) unless row_offset.nil?

      group.map do |i|
        base = (i.is_a?(Hash) ? i[:layout] : nil) || {}
        options = base.merge(row: running_row, col: running_col, merge: merge, w: w, h: h)
        result = rect(options).merge(i)
        if i.is_a?(Hash) && i[:primitive_marker] == :label
          if i[:alignment_enum] == 1
            result[:x] += result[:w] / 2
          elsif i[:alignment_enum] == 2
            result[:x] += result[:w]
          end
        end
        running_row += drow
        running_col += dcol
        result
      end
    end

    # The Float row from which count items of height h are centred.
    def calc_row_offset opts = {}
      count = opts[:count] || opts[:length] || 0
      h = opts[:h] || 1
      (@row_count - count * h) / 2.0
    end

    def calc_col_offset opts = {}
      count = opts[:count] || opts[:length] || 0
      w = opts[:w] || 1
      (@col_count - count * w) / 2.0
    end

    def point opts = {}
      opts[:w] = 1
      opts[:h] = 1
      opts[:row] = 0 if opts[:row].nil?
      opts[:col] = 0 if opts[:col].nil?
      r = rect opts
      r[:x] += r[:w] * opts[:col_anchor] if opts[:col_anchor]
      r[:y] += r[:h] * opts[:row_anchor] if opts[:row_anchor]
      r
    end

    def rect_center reference, target
      dx = (reference.w - target.w).fdiv(2)
      dy = (reference.h - target.h).fdiv(2)
      { x: target.x - dx, y: target.y - dy, w: reference.w, h: reference.h }
    end

    def row n
      rect(row: n, col: 0, w: 0, h: 0)[:y]
    end

    def row_from_bottom n
      rect(row: @row_count - n, col: 0, w: 0, h: 0)[:y]
    end

    def col n
      rect(row: 0, col: n, w: 0, h: 0)[:x]
    end

    def col_from_right n
      rect(row: 0, col: col_max_index - n, w: 0, h: 0)[:x]
    end

    def w n
      rect(row: 0, col: 0, w: n, h: 1)[:w]
    end

    def h n
      rect(row: 0, col: 0, w: 1, h: n)[:h]
    end

    def row_max_index; @row_count - 1; end
    def col_max_index; @col_count - 1; end
    def gutter_height; @gutter;        end
    def gutter_width;  @gutter;        end
    def outer_gutter;  @gutter_left;   end
    def cell_height;   @cell_size;     end
    def cell_width;    @cell_size;     end

    # Computed at the first call and kept for the object's life.
    def logical_rect
      @logical_rect ||= { x: 0, y: 0, w: @w, h: @h }
    end

    def safe_rect
      @safe_rect ||= { x: 0, y: 0, w: @w, h: @h }
    end

    def control_rect
      @control_rect ||= { x: @gutter_left, y: @gutter_bottom, w: @w - @gutter_left - @gutter_right,
                          h: @h - @gutter_top - @gutter_bottom }
    end

    def rect_defaults
      RECT_DEFAULTS.dup
    end

    # ---- font sizes -------------------------------------------------------------------------

    def font_size_cell; cell_height / 1.33333;  end
    def font_size_xl;   font_size_cell;         end
    def font_size_lg;   font_size_cell * 0.8;   end
    def font_size_med;  font_size_cell * 0.7;   end
    def font_size;      font_size_cell * 0.7;   end
    def font_size_sm;   font_size_cell * 0.6;   end
    def font_size_xs;   font_size_cell * 0.5;   end

    def font_relative_size_enum size_enum
      size_enum = 1 if size_enum <= 0
      font_size_med / 22 * size_enum
    end

    def font_px_to_pt px
      (px / 1.33333).floor
    end

    def font_pt_to_px pt
      pt * 1.333333
    end

    def serialize
      { w: @w, h: @h, aspect_ratio_w: @aspect_ratio_w, aspect_ratio_h: @aspect_ratio_h, orientation: @orientation,
        gutter_left: @gutter_left, gutter_right: @gutter_right, gutter_top: @gutter_top,
        gutter_bottom: @gutter_bottom, cell_size: @cell_size, gutter: @gutter }
    end

    # ---- debug primitives -------------------------------------------------------------------

    def debug_primitives invert_colors: false, allscreen: false, a: 255
      color = invert_colors ? { r: 255, g: 255, b: 255, a: a } : { r: 0, g: 0, b: 0, a: a }
      __drop_debug_caches__ if color != @debug_primitives_color
      @debug_primitives_color = color
      if allscreen
        @debug_primitives_allscreen_cache ||= __build_debug_primitives__(color, true)
      else
        @debug_primitives_cache ||= __build_debug_primitives__(color, false)
      end
    end

    def __build_debug_primitives__ color, allscreen
      dx = allscreen ? ($grid.allscreen_offset_x || 0) : 0
      dy = allscreen ? ($grid.allscreen_offset_y || 0) : 0
      __debug_cells__(color, dx, dy) + __debug_crosshair__(color[:a], dx, dy) +
        __debug_separators__(color[:a], dx, dy)
    end

    def __debug_cells__ color, dx, dy
      prims = []
      @col_count.times do |col|
        @row_count.times do |row|
          cell = rect(row: row, col: col, dx: dx, dy: dy)
          prims << cell.merge(id: :"row_#{row}_col_#{col}_border", row: row, col: col,
                              docs: "border for cell at row #{row}, col #{col}").merge!(color).border!
          label = { x: cell[:center_x], y: cell[:center_y], size_px: 12, anchor_x: 0.5, row: row, col: col,
                    docs: "label for cell at row #{row}, col #{col}" }
          prims << label.merge(id: :"row_#{row}_col_#{col}_oridinal_label", text: "#{row},#{col}",
                               anchor_y: 1.0).merge!(color).label!
          prims << label.merge(id: :"row_#{row}_col_#{col}_px_label", text: "#{cell[:x]},#{cell[:y]}",
                               anchor_y: 0.0).merge!(color).label!
        end
      end
      prims
    end

    def __grey__ n, a
      { r: n, g: n, b: n, a: a }
    end

    def __debug_crosshair__ a, dx, dy
      gw = $grid.w
      gh = $grid.h
      cx = @left + gw / 2 + dx
      cy = @bottom + gh / 2 + dy
      base = { path: :solid, anchor_x: 0.5, anchor_y: 0.5 }
      [
        base.merge(id: :crosshair_diagonal_top_left_to_bottom_right, x: cx, y: cy, w: @gutter, h: gh * 2,
                   angle: 45).merge!(__grey__(200, a)),
        base.merge(id: :crosshair_diagonal_bottom_left_to_top_right, x: cx, y: cy, w: gh * 2, h: @gutter,
                   angle: 45).merge!(__grey__(200, a)),
        base.merge(id: :crosshair_left, x: @left + dx, y: cy, w: @gutter, h: gh).merge!(__grey__(128, a)),
        base.merge(id: :crosshair_right, x: @left + gw + dx, y: cy, w: @gutter, h: gh).merge!(__grey__(128, a)),
        base.merge(id: :crosshair_bottom, x: cx, y: @bottom + dy, w: gw, h: @gutter).merge!(__grey__(128, a)),
        base.merge(id: :crosshair_top, x: cx, y: @bottom + gh + dy, w: $grid.allscreen_w, h: @gutter)
            .merge!(__grey__(128, a))
      ]
    end

    def __debug_separators__ a, dx, dy
      safe = rect(row: 0, col: 0, w: @col_count, h: @row_count, include_row_gutter: true, include_col_gutter: true)
      bar = rect(row: 0, col: 1, w: @col_count, h: 1)
      bar[:w] = $grid.w - @gutter
      one = rect(row: @row_count - 1, col: 0, w: 1, h: 1)
      two = rect(row: @row_count - 1, col: 0, w: 2, h: 2)
      greys = [200, 128, 200]
      prims = []
      [[:one_quarter_horizontal, @row_count.idiv(4) - 1],
       [:two_quarter_horizontal, @row_count.idiv(2) - 1],
       [:three_quarter_horizontal, @row_count.idiv(4) * 3 - 1]].each_with_index do |(id, r), i|
        prims << { id: id, x: safe[:x] + dx, y: rect(row: r, dy: dy)[:y] - @gutter / 2, w: safe[:w], h: @gutter,
                   anchor_y: 0.5, path: :pixel }.merge!(__grey__(greys[i], a))
      end
      [:one_quarter_vertical, :two_quarter_vertical, :three_quarter_vertical].each_with_index do |id, i|
        c = @col_count.idiv(4) * (i + 1)
        prims << { id: id, x: rect(col: c, dx: dx)[:x] - @gutter / 2, y: safe[:y] + dy, w: @gutter, h: safe[:h],
                   anchor_x: 0.5, path: :pixel }.merge!(__grey__(greys[i], a))
      end
      prims << { id: :single_cell_border, x: safe[:x] + dx, y: safe[:y] + dy, w: safe[:w], h: safe[:h] }
               .merge!(__grey__(0, a)).border!

      scale = ($grid.texture_scale_enum || 100).fdiv(100).to_sf
      text = ["scaling: [#{scale}]",
              "safe area: [#{safe[:x]},#{safe[:y]},#{safe[:w]},#{safe[:h]}]",
              "cell: [#{one[:w]},#{one[:h]}]",
              "cell 2X: [#{two[:w]},#{two[:h]}]"].join(" ")
      bar_x = safe[:center_x] + dx
      top_y = @bottom + @h - 14 + dy
      bottom_y = @bottom + 14 + dy
      bg = { w: bar[:w], h: 24, anchor_x: 0.5, anchor_y: 0.5, path: :pixel, r: 0, g: 0, b: 0, a: 255 }
      label = { anchor_x: 0.5, anchor_y: 0.5, r: 255, g: 255, b: 255, a: 255 }
      prims << bg.merge(id: :single_cell_bg, x: bar_x, y: top_y)
      prims << label.merge(id: :single_cell_label, x: bar_x, y: top_y, size_px: 18, text: text).label!
      prims << bg.merge(id: :single_cell_bg_bottom, x: bar_x, y: bottom_y)
      prims << label.merge(id: :single_cell_label_bottom, x: bar_x, y: bottom_y, size_px: 16,
                           text: "To invert colors and/or change opacity use Layout.debug_primitives(invert_colors: true, a: 255)")
                    .label!
      prims
    end
  end
end
