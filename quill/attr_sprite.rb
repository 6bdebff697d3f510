# Objects that include AttrSprite are drawn as sprites from their own attributes.
module AttrSprite
  attr_accessor :x, :y, :w, :h, :path, :angle, :a, :r, :g, :b, :tile_x, :tile_y, :tile_w, :tile_h,
                :flip_horizontally, :flip_vertically, :angle_anchor_x, :angle_anchor_y,
                :source_x, :source_y, :source_w, :source_h, :blendmode_enum, :anchor_x, :anchor_y

  def primitive_marker
    :sprite
  end
end
