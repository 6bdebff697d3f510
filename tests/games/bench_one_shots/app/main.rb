# Pushes 30,000 one-shot sounds in every fifth tick.
def tick args
  return unless Kernel.tick_count > 0 && Kernel.tick_count % 5 == 0
  30_000.times { args.outputs.sounds << "sounds/blip.wav" }
end
