def tick args
  args.outputs.background_color = [30, 30, 40]

  # Two fonts and sizes.
  args.outputs.labels << { x: 640, y: 700, text: "Hello from Quillmoss Loom", alignment_enum: 1,
                           size_enum: 10, font: "fonts/DejaVuSerif-Bold.ttf", r: 240, g: 200, b: 90 }
  args.outputs.labels << { x: 640, y: 640, text: "Arrows, WASD or a gamepad move the square; click to place it",
                           alignment_enum: 1, size_enum: -2, r: 230, g: 230, b: 230 }

  # A layout grid: a row of cells along the bottom of the screen.
  6.times do |i|
    cell = args.layout.rect(row: 11, col: i * 4, w: 4, h: 1)
    args.outputs.borders << cell.merge(r: 90, g: 110, b: 140)
    args.outputs.labels << { x: cell.x + cell.w / 2, y: cell.y + cell.h / 2, text: "cell #{i + 1}",
                             alignment_enum: 1, vertical_alignment_enum: 1, size_enum: -3, r: 150, g: 170, b: 200 }
  end

  # A render target drawn into, then used as a sprite.
  badge = args.outputs[:badge]
  badge.w = 240
  badge.h = 90
  badge.background_color = [60, 90, 140]
  badge.labels << { x: 120, y: 45, text: "tick #{Kernel.tick_count}", alignment_enum: 1,
                    vertical_alignment_enum: 1, size_enum: 4, r: 255, g: 255, b: 255 }
  args.outputs.sprites << { x: 1010, y: 520, w: 240, h: 90, path: :badge, angle: 8 }

  # The player.
  args.state.player ||= { x: 590, y: 300 }
  player = args.state.player
  player[:x] = (player[:x] + args.inputs.left_right_perc * 6).clamp(0, 1180)
  player[:y] = (player[:y] + args.inputs.up_down_perc * 6).clamp(60, 560)
  if (click = args.inputs.mouse.click)
    player[:x] = click.x - 50
    player[:y] = click.y - 50
  end
  args.outputs.sprites << { x: player[:x], y: player[:y], w: 100, h: 100, path: :solid, r: 200, g: 80, b: 60 }

  # A looping background chord, and a blip every two seconds.
  args.audio[:music] ||= { input: "sounds/music.wav", looping: true, gain: 0.5 }
  args.outputs.sounds << "sounds/blip.wav" if Kernel.tick_count % 120 == 0
end
