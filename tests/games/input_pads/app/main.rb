# Notes which of the four controller players are connected whenever that changes.
def tick args
  now = args.inputs.controllers.map { |c| c.connected ? 1 : 0 }.join
  if now != $last_connected
    ($changes ||= []) << now
    $last_connected = now
  end
  $loom.write_file("ready.txt", "1") if Kernel.tick_count == 5
  if args.inputs.keyboard.key_down.escape
    $loom.write_file("report.txt", $changes.join("\n"))
    $loom.request_quit
  end
end
