# With the origin at the centre of the screen: photographs the upper right quarter (the only
# part a screenshot may cover, since its rectangle must start at or above 0, 0) and quits.
def tick args
  t = Kernel.tick_count
  $loom.ffi_draw.set_grid(true) if t == 0
  args.outputs.background_color = [10, 20, 30]
  args.outputs.sprites << { x: 0, y: 0, w: 100, h: 100, path: :solid, r: 255, g: 0, b: 0 }
  args.outputs.sprites << { x: -50, y: 150, w: 100, h: 50, path: :solid, r: 0, g: 0, b: 255 }
  args.outputs.lines << { x: 0, y: 250, x2: 200, y2: 250, r: 255, g: 255, b: 0 }

  # A render target has its own centre origin: this square fills its upper right quarter.
  rt = args.outputs[:quarter]
  rt.w = 100
  rt.h = 100
  rt.background_color = [0, 0, 255, 255]
  rt.sprites << { x: 0, y: 0, w: 50, h: 50, path: :solid, r: 255, g: 0, b: 0 }
  args.outputs.sprites << { x: 300, y: 100, w: 100, h: 100, path: :quarter }

  args.outputs.screenshots << { x: 0, y: 0, w: 640, h: 360, path: "shots/quarter.png", a: 255 } if t == 5
  $loom.request_quit if t == 9
end
