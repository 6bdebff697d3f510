# Redraws N render targets of 640x360 every tick, each with a moving square whose colour changes
# every tick, and shows them in a grid of 160x90 cells, eight to a row from the top left. N is
# what "n.txt" says (4 without it), read every 30 ticks; "n_seen.txt" gets "N tick" when N
# changes, and "ready.txt" is written once the game runs.
def tick args
  t = Kernel.tick_count
  if t % 30 == 0
    n = ($loom.read_file("n.txt") || "4").to_i
    n = 4 if n <= 0
    if n != $n
      $n = n
      $loom.write_file("n_seen.txt", "#{n} #{t}")
    end
  end
  $n.times do |i|
    rt = args.outputs[:"rt#{i}"]
    rt.w = 640
    rt.h = 360
    rt.background_color = [30, 60, 90]
    rt.sprites << { x: (t * 3) % 600, y: 100, w: 40, h: 40, path: :solid, r: (t * 5) % 256, g: 255, b: 0 }
    args.outputs.sprites << { x: (i % 8) * 160, y: 630 - (i / 8) * 90, w: 160, h: 90, path: :"rt#{i}" }
  end
  $loom.write_file("ready.txt", "1") if t == 10
end
