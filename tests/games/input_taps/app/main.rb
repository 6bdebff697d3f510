# Counts the ticks in which it sees a press of A on the keyboard, A on controller one and the
# left mouse button, notes when the console opens and closes and what its prompt holds, and
# writes its report when Escape is pressed.
def tick args
  $seen ||= Hash.new(0)
  $console_states ||= []
  kb = args.inputs.keyboard
  $seen[:key_a] += 1 if kb.key_down.a
  $seen[:pad_a] += 1 if args.inputs.controller_one.key_down.a
  $seen[:pad_a_up] += 1 if args.inputs.controller_one.key_up.a
  $seen[:clicks] += 1 if args.inputs.mouse.click
  $seen[:button_down_ticks] += 1 if args.inputs.mouse.button_left
  console = $loom.console
  state = console.visible? ? "open" : "closed"
  $console_states << state if $console_states.last != state && !($console_states.empty? && state == "closed")
  $prompt = console.prompt.current_input_str if console.visible?
  $loom.write_file("ready.txt", Kernel.tick_count.to_s) if Kernel.tick_count == 5
  if kb.key_down.escape
    report = $seen.map { |k, v| "#{k} #{v}" } + ["console #{$console_states.join(',')}", "prompt #{$prompt.inspect}"]
    $loom.write_file("report.txt", report.join("\n"))
    $loom.request_quit
  end
end
