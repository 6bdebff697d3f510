# Fills the window with its own colour and writes the clicks it sees to clicks.txt. Once the
# console is fully open it writes where its first menu button is (grid x, y, w, h) to menu.txt.
def tick args
  $loom.ffi_draw.set_grid(false) if Kernel.tick_count == 0
  args.outputs.background_color = [40, 60, 80]
  $loom.write_file("ready.txt", "1") if Kernel.tick_count == 5
  if args.inputs.mouse.click
    $clicks = ($clicks || 0) + 1
    $loom.write_file("clicks.txt", $clicks.to_s)
  end
  return if $menu_written || !$loom.console.ready?
  l = args.layout
  r = l.rect(row: 0, col: l.col_max_index - 1, w: 2, h: 1)
  $loom.write_file("menu.txt", "#{r[:x]} #{r[:y]} #{r[:w]} #{r[:h]}")
  $menu_written = true
end
