# Attribute modules: a game's own classes declare primitive attributes (attr_sprite, attr_label,
# attr_line, attr_rect) and are drawn from them. Sprites are read by the scene builder straight
# from their instance variables; labels have no marker and are read through their methods.

# Rect edges from the instance variables x, y, w, h, falling back to methods of those names.
module AttrRect
  include Loom::Geometry

  def left
    @x.nil? ? x : @x
  end

  def x1
    left
  end

  def bottom
    @y.nil? ? y : @y
  end

  def y1
    bottom
  end

  def right
    left + (@w.nil? ? w : @w)
  end

  def top
    bottom + (@h.nil? ? h : @h)
  end
end

module AttrSprite
  include AttrRect
  include Loom::SerializedText

  ATTRIBUTES = [:x, :y, :w, :h, :path, :angle, :a, :r, :g, :b, :tile_x, :tile_y, :tile_w, :tile_h,
                :flip_horizontally, :flip_vertically, :angle_anchor_x, :angle_anchor_y, :id, :angle_x, :angle_y,
                :z, :source_x, :source_y, :source_w, :source_h, :blendmode_enum, :source_x2, :source_y2,
                :source_x3, :source_y3, :x2, :y2, :x3, :y3, :anchor_x, :anchor_y, :r2, :g2, :b2, :a2, :r3, :g3,
                :b3, :a3, :scale_quality_enum, :blendmode]

  attr_accessor(*ATTRIBUTES)

  def primitive_marker
    :sprite
  end

  def sprite
    self
  end

  def x1= value
    @x = value
  end

  def y1= value
    @y = value
  end

  def serialize
    h = {}
    ATTRIBUTES.each { |name| h[name] = instance_variable_get("@#{name}") }
    h
  end
end

module AttrLabel
  attr_accessor :x, :y, :z, :text, :size_enum, :alignment_enum, :vertical_alignment_enum, :r, :g, :b, :a,
                :font, :blendmode_enum, :anchor_x, :anchor_y, :size_px
end

module AttrLine
  attr_accessor :x, :y, :x2, :y2, :w, :h, :r, :g, :b, :a, :blendmode_enum

  def primitive_marker
    :line
  end

  def line
    self
  end

  def x1
    @x
  end

  def x1= value
    @x = value
  end

  def y1
    @y
  end

  def y1= value
    @y = value
  end
end

# The class macros include an attribute module into the class; the instance methods of the same
# names include it into the object's class unless the object already has it.
{ attr_sprite: AttrSprite, attr_label: AttrLabel, attr_rect: AttrRect, attr_line: AttrLine }.each do |name, mod|
  Module.define_method(name) { include mod }
  Object.define_method(name) { self.class.include mod unless is_a?(mod) }
end
