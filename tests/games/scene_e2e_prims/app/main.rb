# Draws one of every kind of primitive at fixed places, photographs the frame at tick 5 (whole,
# and a chroma-keyed corner), and quits. sprites/quad.png is written by the test: 8 x 8 pixels,
# red top left, green top right, blue bottom left, white bottom right.
class TriangleObject
  include AttrSprite

  def initialize x
    @x, @y, @x2, @y2, @x3, @y3 = x, 500, x + 100, 500, x, 575
    @path = :solid
    @r, @g, @b = 0, 200, 200
  end
end

def tick args
  t = Kernel.tick_count
  # Tell the renderer the grid's origin; a game that never does draws nothing.
  $loom.ffi_draw.set_grid(false) if t == 0
  args.outputs.background_color = [10, 20, 30]

  # Solids, a border and lines.
  args.outputs.solids << { x: 100, y: 600, w: 100, h: 60, r: 255, g: 0, b: 0 }
  args.outputs.solids << { x: 300, y: 600, w: 100, h: 60, r: 0, g: 255, b: 0, anchor_x: 0.5, anchor_y: 0.5 }
  args.outputs.borders << { x: 500, y: 580, w: 100, h: 80, r: 0, g: 0, b: 255 }
  args.outputs.lines << { x: 700, y: 620, x2: 900, y2: 620, r: 255, g: 255, b: 0 }
  args.outputs.lines << { x: 1000, y: 560, w: 0, h: 100, r: 0, g: 255, b: 255 }

  # Sprites of the quadrant image, 80 x 80 each.
  quad = { w: 80, h: 80, path: "sprites/quad.png" }
  args.outputs.sprites << quad.merge(x: 100, y: 400)
  args.outputs.sprites << quad.merge(x: 200, y: 400, source_x: 4, source_y: 4, source_w: 4, source_h: 4)
  args.outputs.sprites << quad.merge(x: 300, y: 400, flip_horizontally: true)
  args.outputs.sprites << quad.merge(x: 400, y: 400, flip_vertically: true)
  args.outputs.sprites << quad.merge(x: 500, y: 400, angle: 90)
  args.outputs.sprites << quad.merge(x: 600, y: 400, tile_x: 0, tile_y: 4, tile_w: 4, tile_h: 4)
  # Blending over a dark red square: added, and half transparent.
  args.outputs.sprites << { x: 700, y: 400, w: 80, h: 80, path: :solid, r: 100, g: 0, b: 0 }
  args.outputs.sprites << { x: 700, y: 400, w: 40, h: 80, path: :solid, r: 0, g: 100, b: 0, blendmode_enum: 2 }
  args.outputs.sprites << { x: 740, y: 400, w: 40, h: 80, path: :solid, r: 0, g: 200, b: 0, a: 128 }

  # Triangles: a Hash read natively, and a solid without size that the runtime draws.
  args.outputs.sprites << { x: 100, y: 150, x2: 300, y2: 150, x3: 100, y3: 350, r: 255, g: 255, b: 0, source_x3: false }
  args.outputs.solids << { x: 400, y: 150, x2: 600, y2: 150, x3: 400, y3: 350, r: 255, g: 0, b: 255 }
  # Triangles as the docs write them, with no source corners: right angles at the bottom left,
  # 100 wide and 75 high, along y 500.
  corners = ->(x) { { x: x, y: 500, x2: x + 100, y2: 500, x3: x, y3: 575 } }
  args.outputs.sprites << corners[20].merge(path: :solid, r: 0, g: 160, b: 90)
  args.outputs.sprites << corners[150].merge(r: 200, g: 0, b: 200)
  args.outputs.primitives << corners[280].merge(path: :solid, r: 0, g: 0, b: 200)
  args.outputs.primitives << corners[410].merge(r: 200, g: 100, b: 0)
  # An image over its whole area: the triangle's bounding box is the image.
  args.outputs.sprites << corners[600].merge(path: "sprites/quad.png")
  # An object with the same instance variables.
  args.outputs.sprites << TriangleObject.new(750)

  # A render target: red left half on a blue background, drawn twice as large.
  rt = args.outputs[:panel]
  rt.w = 100
  rt.h = 100
  rt.background_color = [0, 0, 255, 255]
  rt.sprites << { x: 0, y: 0, w: 50, h: 100, path: :solid, r: 255, g: 0, b: 0 }
  args.outputs.sprites << { x: 900, y: 150, w: 200, h: 200, path: :panel }

  # Grey levels next to each other for the chroma key: black, near black, dark grey.
  args.outputs.sprites << { x: 1100, y: 600, w: 20, h: 20, path: :solid, r: 0, g: 0, b: 0 }
  args.outputs.sprites << { x: 1120, y: 600, w: 20, h: 20, path: :solid, r: 3, g: 3, b: 3 }
  args.outputs.sprites << { x: 1140, y: 600, w: 20, h: 20, path: :solid, r: 9, g: 9, b: 9 }

  if t == 5
    # A plain screenshot, with no colour key: every pixel keeps its alpha.
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/frame.png" }
    # Keyed to black: pixels within 4 of it lose their alpha.
    args.outputs.screenshots << { x: 1100, y: 600, w: 60, h: 20, path: "shots/keyed.png", angle: 4, r: 0, g: 0, b: 0, a: 0 }
    # Only the tolerance, no colour: nothing is keyed.
    args.outputs.screenshots << { x: 1100, y: 600, w: 60, h: 20, path: "shots/tolerance_only.png", angle: 4 }
  end
  $loom.request_quit if t == 9
end
