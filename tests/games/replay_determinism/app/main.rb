# A game whose state follows the keyboard and the random generator. Every tick of a recording
# or a replay appends the tick count and the whole of args.state to a digest file, so the two
# runs can be compared tick by tick. Escape quits.
def tick args
  s = args.state
  kb = args.inputs.keyboard
  s.pos ||= [0, 0]
  s.picks ||= []
  s.pos[0] += 1 if kb.right
  s.pos[0] -= 1 if kb.left
  s.pos[1] += 1 if kb.up
  if kb.key_down.space
    s.picks << rand(1000)
    s.picks.shift while s.picks.length > 5
  end
  s.noise = rand
  s.deck = [1, 2, 3, 4, 5].shuffle
  s.roll = Random.rand(6)
  s.typed = (s.typed || "") + args.inputs.text.join
  $loom.write_file("ready.txt", "1") if Kernel.tick_count == 2 && $recording.is_recording?
  return if $quitting
  if $recording.is_recording? || $recording.is_replaying?
    file = $recording.is_replaying? ? "digest_replay.txt" : "digest_record.txt"
    $loom.append_file(file, "#{Kernel.tick_count} #{s}\n")
  end
  if kb.key_down.escape
    $quitting = true
    $loom.request_quit
  end
end
