# The moving-sprite benchmark: N Hashes made once with a seeded rand, moved every tick, bounced
# at the edges of 1248 x 688 and pushed to the sprites as one Array. "bench_count.txt" holds the
# count and, optionally, the tick after which the game quits (0: run until stopped) and the
# sprites' size in pixels (32 when absent). Every 60 ticks the game writes "bench_ruby.txt":
# ticks counted and the microseconds its own loop took.
W = 1248
H = 688

def bench_settings
  text = $loom.read_file("bench_count.txt") rescue nil
  fields = (text || "10000").split(" ").map(&:to_i)
  [fields[0] || 10000, fields[1] || 0, fields[2] || 32]
end

def make_bunnies count, size
  srand 20
  Array.new(count) do
    { x: rand(W), y: rand(H), w: size, h: size, path: "sprites/bunny.png", vx: rand * 8 - 4, vy: rand * 8 - 4 }
  end
end

def tick args
  if Kernel.tick_count == 0
    $loom.ffi_draw.set_grid(false)
    $bench_count, $bench_quit_after, $bench_size = bench_settings
    $bench_ruby_us = 0
    $bench_ticks = 0
  end
  args.state.bunnies ||= make_bunnies($bench_count, $bench_size)
  started = Time.now
  args.state.bunnies.each do |b|
    b.x += b.vx
    b.y += b.vy
    b.vx = -b.vx if b.x < 0 || b.x > W
    b.vy = -b.vy if b.y < 0 || b.y > H
  end
  took = Time.now - started
  args.outputs.sprites << args.state.bunnies
  $bench_ruby_us += (took * 1_000_000).to_i
  $bench_ticks += 1
  $loom.write_file("bench_ruby.txt", "#{$bench_ticks} #{$bench_ruby_us}") if $bench_ticks % 60 == 0
  $loom.request_quit if $bench_quit_after > 0 && Kernel.tick_count >= $bench_quit_after
end
