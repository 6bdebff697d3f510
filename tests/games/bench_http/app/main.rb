# Serves the development API under load: records the wall clock of every tick (microseconds),
# and says when the server is up. The benchmark reads the ticks back through the API.
def tick args
  now = Time.now
  $tick_times ||= []
  $tick_times << now.to_i * 1_000_000 + now.usec
  $loom.write_file("server_up.txt", "up") if Kernel.global_tick_count == 2
end

def ticks_between from, to
  $tick_times.count { |t| t >= from && t <= to }
end
