# Raises at its tick 20: a key name that does not exist, or (with "markup" in mode.txt) a message
# with the engine's markup. The console opens with the red strip at the top. The game's tick is
# paused from then on, so the console draws the references: after the strip, on strips of the
# same colour 200 and 300 pixels lower, the text the strip's first row should show and the one
# it showed before; where they are goes to region.txt.
EXPECTED = {
  "key" => ["* ERROR: There is no key on the keyboard called :spacebar.", "* EXCEPTION: ** :a \"A\""],
  "markup" => ["* EXCEPTION: The file app/main.rb holds NilClass where a sprite belongs.",
               "* EXCEPTION: The file =app/main.rb= holds ~NilClass~ where a sprite belongs."]
}

module StripReferences
  def render args
    super
    return unless error_banner && ready?
    expected, wrong = EXPECTED[$mode]
    lh = font_style.line_height_px
    y = args.grid.top - 5 - lh
    [[expected, 200], [wrong, 300]].each do |text, below|
      args.outputs.reserved << { x: 0, y: y - below - 5, w: 1280, h: lh + 10, path: :solid, r: 70, g: 0, b: 0,
                                 primitive_marker: :sprite }
      args.outputs.reserved << font_style.label(x: 10, y: y - below, text: text, color: error_color)
    end
    return if $region_written
    width = $loom.calcstringbox(expected, font_style.size_enum, font_style.font)[0].ceil
    $loom.write_file "region.txt", "#{y.ceil} #{(y + lh).floor} #{width}"
    $region_written = true
  end
end
Loom::Console.prepend StripReferences

def tick args
  $loom.ffi_draw.set_grid(false) if Kernel.tick_count == 0
  args.outputs.background_color = [40, 60, 80]
  $mode ||= ($loom.read_file("mode.txt") || "key").strip
  $loom.write_file("ready.txt", "1") if Kernel.tick_count == 5
  return unless Kernel.tick_count == 20
  raise "The file =app/main.rb= holds ~NilClass~ where a sprite belongs." if $mode == "markup"
  args.inputs.keyboard.key_down.spacebar
end
