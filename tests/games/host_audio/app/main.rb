# Plays a generated tone and a one-shot sound, and reports what the engine wrote back.
def tick args
  t = Kernel.tick_count
  if t == 1
    samples = (0...4410).map { |i| Math.sin(i * 0.06) * 0.5 }
    args.audio[:tone] = { input: [1, 44100, samples], gain: 0.5 }
    args.outputs.sounds << "sounds/blip.wav"
  end
  $seen_one_shot ||= args.audio.keys.any? { |k| k.to_s.start_with?("ONE_TIME_SOUND_") }
  if t == 3
    tone = args.audio[:tone]
    $report = ["length=#{tone && tone[:length]}", "has_cptr=#{!tone.nil? && !tone[:cptr].nil?}"]
  end
  if t == 40
    $report << "tone_gone=#{args.audio[:tone].nil?}"
    $report << "one_shot_seen=#{$seen_one_shot}"
    $report << "one_shot_gone=#{args.audio.keys.none? { |k| k.to_s.start_with?("ONE_TIME_SOUND_") }}"
    $loom.write_file("report.txt", $report.join("\n"))
    $loom.request_quit
  end
end
