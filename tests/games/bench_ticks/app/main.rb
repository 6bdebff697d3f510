# Records the wall clock of every tick; writes the first tick's marker at once and all the
# times after 11 seconds of ticks, then quits.
def tick args
  now = Time.now
  $tick_times ||= []
  $tick_times << (now.to_i * 1_000_000 + now.usec)
  $loom.write_file("first_tick.txt", $tick_times[0].to_s) if $tick_times.length == 1
  if $tick_times.length == 660
    $loom.write_file("tick_times.txt", $tick_times.map { |t| t.to_s }.join("\n"))
    $loom.request_quit
  end
end
