# Writes to state.txt, whenever it changes, what the test's typing reached: the characters and
# raw keys the game saw with the console closed, how often Ctrl+S was down, the console log's
# scroll offsets, and the console's history, oldest first.
def tick args
  $loom.write_file("ready.txt", "1") if Kernel.tick_count == 5
  kb = args.inputs.keyboard
  c = $loom.console
  $chars ||= []
  $raws ||= []
  $ctrl_s ||= 0
  $offsets ||= [0]
  unless c.visible?
    $chars << kb.key_down.char if kb.key_down.char
    $raws.concat kb.key_down.keycodes.keys
  end
  $ctrl_s += 1 if kb.ctrl_s
  $offsets << c.log_offset if $offsets.last != c.log_offset
  state = "chars=#{$chars.join}\nraws=#{$raws.join(" ")}\nctrl_s=#{$ctrl_s}\noffsets=#{$offsets.join(" ")}\n" \
          "history=#{c.history.reverse.join("|")}\n"
  return if state == $state
  $state = state
  $loom.write_file("state.txt", state)
end
