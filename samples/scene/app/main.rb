# Every kind of shape the scene stream carries, moving: filled rectangles, sprites (whole
# images, frames cut from a strip, flipped, rotated and tinted), lines, borders, triangles and a
# render target.
def tick args
  t = Kernel.tick_count
  args.outputs.background_color = [24, 26, 40]

  draw_solids args, t
  draw_sprites args, t
  draw_lines_and_borders args, t
  draw_triangles args, t
  draw_render_target args, t
end

def draw_solids args, t
  # A row of bars whose heights follow a wave: sprites of the built-in solid colour.
  12.times do |i|
    h = 40 + 30 * Math.sin(t / 20.0 + i * 0.5)
    args.outputs.sprites << { x: 60 + i * 28, y: 560, w: 20, h: h, path: :solid, r: 60 + i * 15, g: 90, b: 200 - i * 10 }
  end
end

def draw_sprites args, t
  # Orbs circling a centre, tinted and fading in turn.
  8.times do |i|
    a = t / 40.0 + i * Math::PI / 4
    args.outputs.sprites << { x: 640 + Math.cos(a) * 120 - 16, y: 400 + Math.sin(a) * 120 - 16, w: 32, h: 32,
                              path: "sprites/orb.png", r: 255, g: 200 + i * 7, b: 255 - i * 12,
                              a: (170 + 85 * Math.sin(t / 15.0 + i)).to_i }
  end
  # Frames cut from a strip with source_x, one arrow per frame, marching right.
  4.times do |i|
    frame = (t / 10 + i) % 4
    args.outputs.sprites << { x: (t * 3 + i * 80) % 1280, y: 110, w: 48, h: 48, path: "sprites/arrows.png",
                              source_x: frame * 16, source_y: 0, source_w: 16, source_h: 16 }
  end
  # The same strip flipped to march left, and one arrow spinning.
  args.outputs.sprites << { x: 1232 - (t * 3) % 1280, y: 55, w: 48, h: 48, path: "sprites/arrows.png",
                            source_x: 16, source_y: 0, source_w: 16, source_h: 16, flip_horizontally: true }
  args.outputs.sprites << { x: 960, y: 380, w: 96, h: 96, path: "sprites/arrows.png", angle: t * 2,
                            source_x: 48, source_y: 0, source_w: 16, source_h: 16 }
end

def draw_lines_and_borders args, t
  # A fan of lines sweeping around a point.
  16.times do |i|
    a = t / 60.0 + i * Math::PI / 8
    args.outputs.lines << { x: 200, y: 330, x2: 200 + Math.cos(a) * 110, y2: 330 + Math.sin(a) * 110,
                            r: 255, g: 120 + i * 8, b: 80 }
  end
  # Nested borders breathing in and out.
  5.times do |i|
    grow = 10 * Math.sin(t / 25.0)
    s = 40 + i * 30 + grow
    args.outputs.borders << { x: 1080 - s / 2, y: 620 - s / 2, w: s, h: s, r: 220, g: 220, b: 220 - i * 30 }
  end
end

def draw_triangles args, t
  # A triangle with a colour per corner, turning about its centre.
  cx, cy = 420, 230
  pts = 3.times.map do |k|
    a = t / 50.0 + k * 2 * Math::PI / 3
    [cx + Math.cos(a) * 90, cy + Math.sin(a) * 90]
  end
  args.outputs.sprites << { x: pts[0][0], y: pts[0][1], x2: pts[1][0], y2: pts[1][1], x3: pts[2][0], y3: pts[2][1],
                            r: 255, g: 60, b: 60, r2: 60, g2: 255, b2: 60, r3: 60, g3: 60, b3: 255,
                            source_x3: 0 }
  # A textured triangle cut from the orb image.
  args.outputs.sprites << { x: 560, y: 160 + 20 * Math.sin(t / 30.0), x2: 720, y2: 160, x3: 640, y3: 300,
                            path: "sprites/orb.png", source_x: 0, source_y: 0, source_x2: 32, source_y2: 0,
                            source_x3: 16, source_y3: 32 }
end

def draw_render_target args, t
  # A small scene drawn once into a target, then shown large and tilted.
  rt = args.outputs[:window_box]
  rt.w = 80
  rt.h = 80
  rt.background_color = [40, 40, 70, 255]
  rt.sprites << { x: 10 + (t % 60), y: 30, w: 20, h: 20, path: "sprites/orb.png" }
  rt.borders << { x: 0, y: 0, w: 80, h: 80, r: 255, g: 255, b: 255 }
  args.outputs.sprites << { x: 900, y: 170, w: 160, h: 160, path: :window_box, angle: 10 * Math.sin(t / 40.0) }
end
