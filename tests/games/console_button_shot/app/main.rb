# Fills the window with its own colour and, at its tick 20, photographs itself into
# shots/game.png; quits ten ticks later.
def tick args
  $loom.ffi_draw.set_grid(false) if Kernel.tick_count == 0
  args.outputs.background_color = [40, 60, 80]
  $loom.write_file("ready.txt", "1") if Kernel.tick_count == 5
  if Kernel.tick_count == 20
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/game.png", a: 255 }
  end
  $loom.request_quit if Kernel.tick_count == 30
end
