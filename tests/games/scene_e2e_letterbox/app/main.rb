# Shrinks the window to 640 x 480 (4:3), so the 1280 x 720 game is drawn at half size between
# bars above and below, then photographs the whole game area and quits.
def tick args
  t = Kernel.tick_count
  if t == 0
    $loom.ffi_draw.set_grid(false)
    $loom.set_window_size(640, 480)
  end
  args.outputs.background_color = [10, 20, 30]
  # Bands along the bottom and top edges, and a square in the middle.
  args.outputs.sprites << { x: 0, y: 0, w: 1280, h: 40, path: :solid, r: 255, g: 0, b: 0 }
  args.outputs.sprites << { x: 0, y: 680, w: 1280, h: 40, path: :solid, r: 0, g: 255, b: 0 }
  args.outputs.sprites << { x: 600, y: 320, w: 80, h: 80, path: :solid, r: 0, g: 0, b: 255 }
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/game.png", a: 255 } if t == 10
  $loom.request_quit if t == 14
end
