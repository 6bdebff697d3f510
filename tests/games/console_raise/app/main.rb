# Fills the window with its own colour, and raises from tick 20 on once the test has seen it.
def tick args
  $loom.ffi_draw.set_grid(false) if Kernel.tick_count == 0
  args.outputs.background_color = [40, 60, 80]
  $loom.write_file("ready.txt", "1") if Kernel.tick_count == 5
  raise "boom in the game" if Kernel.tick_count >= 20
end
