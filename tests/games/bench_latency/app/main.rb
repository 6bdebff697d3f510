# Notes the global tick at which each press of the space bar is first seen.
def tick args
  kb = args.inputs.keyboard
  down = kb.key_down.space || kb.key_held.space
  ($seen ||= []) << Kernel.global_tick_count if down && !$was_down
  $was_down = down
  $loom.write_file("ready.txt", "1") if Kernel.tick_count == 5
  if kb.key_down.escape
    $loom.write_file("seen.txt", $seen.join("\n"))
    $loom.request_quit
  end
end
