# Every 30 ticks reads its level data from "level.txt", as a game that watches its data files
# does, then writes its tick count to "tick.txt".
def tick args
  return unless Kernel.tick_count % 30 == 0
  $level = $loom.read_file("level.txt")
  $loom.write_file("tick.txt", Kernel.tick_count.to_s)
end
