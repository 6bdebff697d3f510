# Draws a 40x40 render target (red and green squares on blue) into the window at twice its size,
# takes a screenshot of the window and quits.
def tick args
  square = args.outputs[:square]
  square.w = 40
  square.h = 40
  square.background_color = [0, 0, 255]
  square.solids << [0, 0, 20, 20, 255, 0, 0]
  square.sprites << { x: 20, y: 20, w: 20, h: 20, path: :solid, r: 0, g: 255, b: 0 }

  args.outputs.background_color = [230, 230, 230]
  args.outputs.sprites << { x: 100, y: 100, w: 80, h: 80, path: :square }

  if Kernel.tick_count == 5
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png", a: 255 }
  end
  $loom.request_quit if Kernel.tick_count == 15
end
