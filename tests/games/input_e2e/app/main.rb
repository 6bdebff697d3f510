# Moves a player with the keyboard and a gamepad, notes every input it sees with the global
# tick, and writes its report when Escape is pressed.
def tick args
  args.state.x ||= 100
  args.state.y ||= 100
  $seen ||= []
  g = Kernel.global_tick_count
  kb = args.inputs.keyboard
  pad = args.inputs.controller_one
  args.state.x += 5 if kb.right
  args.state.y += 5 if pad.up
  # A step that runs late may be followed by one the runtime skips, so an input is noted the
  # first tick it is down or held.
  note = lambda { |what, cond| $seen << "#{what} #{g}" if cond && !$seen.any? { |s| s.start_with?("#{what} ") } }
  note.call("key_down_right", kb.key_down.right || kb.key_held.right)
  note.call("key_up_right", kb.key_up.right)
  note.call("pad_connected", pad.connected)
  note.call("pad_a", pad.key_down.a || pad.key_held.a)
  note.call("pad_up", pad.key_down.up || pad.key_held.up)
  $seen << "click #{args.inputs.mouse.click.x},#{args.inputs.mouse.click.y}" if args.inputs.mouse.click
  $loom.write_file("ready.txt", g.to_s) if Kernel.tick_count == 5
  if kb.key_down.escape
    $loom.write_file("report.txt", ($seen + ["x=#{args.state.x}", "y=#{args.state.y}"]).join("\n"))
    $loom.request_quit
  end
end
