# Counts its own ticks and reports player one's controller once its A button is pressed.
def tick args
  $ticks = ($ticks || 0) + 1
  $loom.write_file("ready.txt", "1") if Kernel.tick_count == 5
  pad = args.inputs.controller_one
  if pad.connected && pad.key_down.a
    $loom.write_file("report.txt", "connected=#{pad.connected} a=true name=#{pad.name} ticks=#{$ticks}\n")
    $loom.request_quit
  end
end
