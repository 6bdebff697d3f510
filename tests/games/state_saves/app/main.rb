# Saves a small state and says so; once go.txt appears, saves a state of 8 MB over it. The
# engine test limits the size of the files the engine may write before it writes go.txt.
def tick args
  if Kernel.tick_count == 1
    args.state.blob = "first"
    $loom.serialize_state "game_state.txt", args.state
    $loom.write_file "saved.txt", "saved"
  elsif !$grown && $loom.stat_file("go.txt")
    $grown = true
    args.state.blob = "x" * 8_000_000
    $loom.serialize_state "game_state.txt", args.state
    $loom.write_file "done.txt", "done"
    $loom.request_quit
  end
end
