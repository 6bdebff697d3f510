def tick args
  args.outputs.background_color = [30, 30, 40]
  args.outputs.labels << { x: 640, y: 700, text: "Arrows, WASD or a gamepad move the square; click to place it",
                           alignment_enum: 1, size_enum: -2, r: 230, g: 230, b: 230 }

  args.state.player ||= { x: 590, y: 200 }
  player = args.state.player
  player[:x] = (player[:x] + args.inputs.left_right_perc * 6).clamp(0, 1180)
  player[:y] = (player[:y] + args.inputs.up_down_perc * 6).clamp(0, 620)
  if (click = args.inputs.mouse.click)
    player[:x] = click.x - 50
    player[:y] = click.y - 50
  end
  args.outputs.sprites << { x: player[:x], y: player[:y], w: 100, h: 100, path: :solid, r: 200, g: 80, b: 60 }

  # A looping background chord, and a blip every two seconds.
  args.audio[:music] ||= { input: "sounds/music.wav", looping: true, gain: 0.5 }
  args.outputs.sounds << "sounds/blip.wav" if Kernel.tick_count % 120 == 0
end
