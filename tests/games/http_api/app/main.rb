# Serves the development API: the server starts at global tick 1 and a marker file says so.
# A test evaluates code through it, and ends the game the same way.
def tick args
  $loom.write_file("server_up.txt", "up") if Kernel.global_tick_count == 2
  args.state.counter ||= 0
  args.state.counter += 1
end
