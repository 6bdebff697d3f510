# Counts its ticks, reports what the engine gave it, and quits after 30 ticks.
def tick args
  $host_run_ticks ||= 0
  $host_run_ticks += 1
  return if $host_run_ticks < 30
  report = [
    "ticks=#{$host_run_ticks}",
    "tick_count=#{Kernel.tick_count}",
    "gameid=#{$cvars['game_metadata.gameid'].value}",
    "fullscreen=#{$cvars['renderer.fullscreen'].value}",
  ]
  $loom.write_file("report.txt", report.join("\n"))
  $loom.request_quit
end
