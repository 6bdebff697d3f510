# The soak benchmark's game: 5,000 sprites moving and bouncing, labels that change every tick,
# a looping music source restarted every 30 seconds, one-shot sounds every second and on input,
# and a player moved by the keyboard, the mouse and a gamepad. Besides, as most games draw, new
# Hashes pushed to the outputs one by one every tick (to primitives, which nothing else fills):
# 300, 2,000 and 10,000 a tick in turn, 20 seconds each, or the count "soak_new_hashes.txt"
# holds (0: none). The benchmark copies the sounds into "sounds/" and feeds random input. Every
# 10 seconds, and on Escape before it quits, the game writes "soak_seen.txt": ticks, then how
# many key presses, clicks, wheel turns, pad presses and one-shot sounds it has seen. While
# "soak_render_targets.txt" holds a count N above 0 (read every 30 ticks), it also redraws N
# render targets of 640x360 every tick and shows them in a grid of 160x90 cells.
W = 1248
H = 688
COUNT = 5000
NEW_HASH_COUNTS = [300, 2000, 10000]
NEW_HASH_TICKS = 1200

def make_bunnies
  srand 20
  Array.new(COUNT) do
    { x: rand(W), y: rand(H), w: 32, h: 32, path: "sprites/bunny.png", vx: rand * 8 - 4, vy: rand * 8 - 4 }
  end
end

def move_bunnies bunnies
  bunnies.each do |b|
    b.x += b.vx
    b.y += b.vy
    b.vx = -b.vx if b.x < 0 || b.x > W
    b.vy = -b.vy if b.y < 0 || b.y > H
  end
end

def one_shot args, path
  args.outputs.sounds << path
  $seen[:sounds] += 1
end

def handle_input args
  inputs = args.inputs
  kb = inputs.keyboard
  pad = inputs.controller_one
  player = args.state.player
  player.x = (player.x + inputs.left_right * 6).clamp(0, W)
  player.y = (player.y + inputs.up_down * 6).clamp(0, H)
  pressed = kb.key_down.truthy_keys
  $seen[:keys] += pressed.length
  one_shot(args, "sounds/blip.wav") if kb.key_down.space
  if inputs.mouse.click
    $seen[:clicks] += 1
    player.x = inputs.mouse.click.x
    player.y = inputs.mouse.click.y
    one_shot(args, "sounds/tone_mono.ogg")
  end
  $seen[:wheels] += 1 if inputs.mouse.wheel
  if pad.connected && (pad.key_down.a || pad.key_down.b || pad.key_down.x || pad.key_down.y)
    $seen[:pad] += 1
    one_shot(args, "sounds/blip.wav")
  end
  args.state.last_key = pressed.first.to_s unless pressed.empty?
end

def play_music args
  t = Kernel.tick_count
  # A new source every 30 seconds, alternating files, so sources are freed and made again.
  if t % 1800 == 0
    file = (t / 1800).even? ? "sounds/minute.ogg" : "sounds/tone_left.ogg"
    args.audio[:music] = { input: file, looping: true, gain: 0.3 }
  end
  music = args.audio[:music]
  music[:pitch] = 1.0 + Math.sin(t / 120.0) * 0.1 if music
  one_shot(args, "sounds/blip.wav") if t % 60 == 30
  one_shot(args, "sounds/tone_mono.ogg") if t % 300 == 150
end

# How many new Hashes this tick pushes.
def new_hash_count
  $new_hash_count ||= ($loom.read_file("soak_new_hashes.txt") || "cycle").strip
  return $new_hash_count.to_i unless $new_hash_count == "cycle"
  NEW_HASH_COUNTS[(Kernel.tick_count / NEW_HASH_TICKS) % NEW_HASH_COUNTS.length]
end

def push_new_hashes args
  primitives = args.outputs.primitives
  new_hash_count.times do |i|
    primitives << { x: i % 1280, y: (i * 7) % 720, w: 4, h: 4, path: :solid, r: 200, g: 60, b: 60, primitive_marker: :sprite }
  end
end

def draw_render_targets args
  t = Kernel.tick_count
  $render_targets = ($loom.read_file("soak_render_targets.txt") || "0").to_i if t % 30 == 0
  ($render_targets || 0).times do |i|
    rt = args.outputs[:"soak_rt#{i}"]
    rt.w = 640
    rt.h = 360
    rt.background_color = [30, 60, 90]
    rt.sprites << { x: (t * 3) % 600, y: 100, w: 40, h: 40, path: :solid, r: (t * 5) % 256, g: 255, b: 0 }
    args.outputs.sprites << { x: (i % 8) * 160, y: 630 - (i / 8) * 90, w: 160, h: 90, path: :"soak_rt#{i}" }
  end
end

def write_seen
  s = $seen
  $loom.write_file("soak_seen.txt",
                   "#{Kernel.tick_count} #{s[:keys]} #{s[:clicks]} #{s[:wheels]} #{s[:pad]} #{s[:sounds]}")
end

def tick args
  if Kernel.tick_count == 0
    $loom.ffi_draw.set_grid(false)
    $seen = { keys: 0, clicks: 0, wheels: 0, pad: 0, sounds: 0 }
  end
  args.state.bunnies ||= make_bunnies
  args.state.player ||= { x: W / 2, y: H / 2 }
  move_bunnies args.state.bunnies
  args.outputs.sprites << args.state.bunnies
  push_new_hashes args
  draw_render_targets args
  handle_input args
  play_music args
  player = args.state.player
  args.outputs.sprites << { x: player.x - 32, y: player.y - 32, w: 64, h: 64, path: "sprites/bunny.png", r: 255, g: 64, b: 64 }
  args.outputs.labels << { x: 10, y: 710, text: "tick #{Kernel.tick_count}  fps #{$loom.current_framerate.round}" }
  args.outputs.labels << { x: 10, y: 685, text: "player #{player.x.round},#{player.y.round}  key #{args.state.last_key}" }
  args.outputs.labels << { x: 10, y: 660, text: "sounds #{$seen[:sounds]}  clicks #{$seen[:clicks]}  pad #{$seen[:pad]}" }
  $loom.write_file("ready.txt", "1") if Kernel.tick_count == 5
  write_seen if Kernel.tick_count % 600 == 0
  if args.inputs.keyboard.key_down.escape
    write_seen
    $loom.request_quit
  end
end
