# The test opens the console with its key, types a sum and presses Enter. Once the console is
# fully open and its log holds the answer, this game draws, beside it on the same row, fresh
# labels of the expected answer and of a wrong one in the console's font, photographs the
# screen, writes where the three are, and quits.
def answer_index console
  i = console.log.length - 1
  i -= 1 while i >= 0 && !(console.log[i].is_a?(String) && console.log[i].end_with?("=> 3"))
  i
end

def tick args
  t = Kernel.tick_count
  $loom.ffi_draw.set_grid(false) if t == 0
  args.outputs.background_color = [40, 60, 80]
  $loom.write_file("ready.txt", t.to_s) if t == 5
  c = $loom.console
  if $shot_at
    $loom.request_quit if t == $shot_at + 5
    return
  end
  return unless c.ready? && c.log_offset == 0
  i = answer_index(c)
  return if i < 0
  style = c.font_style
  lh = style.line_height_px
  y = args.grid.bottom + 2 + lh * 1.5 + 2 + lh * (c.log.length - 1 - i)
  ["=> 3", "=> 4"].each_with_index do |text, k|
    x = 610 + 200 * k
    args.outputs.reserved << { x: x - 10, y: y - 4, w: 120, h: lh + 8, path: :solid, r: 0, g: 0, b: 0, primitive_marker: :sprite }
    args.outputs.reserved << style.label(x: x, y: y, text: text, color: c.text_color)
  end
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/console.png", a: 255 }
  $loom.write_file "region.txt", "#{y.ceil} #{(y + lh).floor} #{c.prompt.current_input_str.inspect}"
  $shot_at = t
end
