def tick args
  args.state.frames ||= 0
  args.state.frames += 1
  args.outputs.background_color = [30, 30, 40]
  args.outputs.labels << { x: 640, y: 360, text: "Hello from Quillmoss Loom", alignment_enum: 1 }
  args.outputs.solids << { x: 590 + Math.sin(args.state.frames / 30.0) * 200, y: 200, w: 100, h: 100, r: 200, g: 80, b: 60 }

  # A looping background chord, and a blip every two seconds.
  args.audio[:music] ||= { input: "sounds/music.wav", looping: true, gain: 0.5 }
  args.outputs.sounds << "sounds/blip.wav" if args.state.frames % 120 == 0
end
