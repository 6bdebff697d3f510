# Writes its tick count to "tick.txt" every 30 ticks.
def tick args
  $loom.write_file("tick.txt", Kernel.tick_count.to_s) if Kernel.tick_count % 30 == 0
end
