# Counts every key press the game sees; once it has seen $expected of them it writes the tick it
# saw the last one in (the benchmark writes expected.txt before it starts typing).
def tick args
  $loom.write_file("ready.txt", "1") if Kernel.tick_count == 5
  $seen ||= 0
  $seen += args.inputs.keyboard.key_down.keycodes.length
  $expected ||= ($loom.read_file("expected.txt") || "0").to_i
  if $expected > 0 && $seen >= $expected && !$done
    $done = true
    $loom.write_file("done.txt", "#{$seen} #{Kernel.global_tick_count}")
  end
  $loom.write_file("seen.txt", $seen.to_s) if Kernel.tick_count % 30 == 0
end
