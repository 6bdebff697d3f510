# N moving 32-px sprites drawn every tick; sprites.txt holds N. With 0 the game draws one
# sprite and quits after its first tick is drawn (the start-up run).
def tick args
  st = args.state
  unless st.n
    st.n = ($loom.read_file("sprites.txt") || "0").to_i
    srand(42)
    st.bunnies = st.n.times.map { { x: rand * 1248, y: rand * 688, w: 32, h: 32, path: "sprites/bunny.png", vx: rand * 8 - 4, vy: rand * 8 - 4 } }
  end
  st.bunnies.each do |b|
    b.x += b.vx; b.y += b.vy
    b.vx = -b.vx if b.x < 0 || b.x > 1248
    b.vy = -b.vy if b.y < 0 || b.y > 688
  end
  args.outputs.sprites << st.bunnies
  args.outputs.sprites << { x: 10, y: 10, w: 32, h: 32, path: "sprites/bunny.png" } if st.n == 0
  args.loom.request_quit if st.n == 0 && Kernel.tick_count >= 1
end
