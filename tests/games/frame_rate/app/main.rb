# A scene slow to draw and cheap to simulate: translucent sprites as large as the screen, many
# times over. After every 60 ticks the game appends the tick, the runtime's measured rates and
# the time ("tick simulation_fps render_fps seconds") to rates.txt; it quits after its eighth
# line.
def tick args
  $started ||= Time.now.to_f
  $rates ||= ""
  80.times do |i|
    args.outputs.sprites << { x: 0, y: 0, w: 1280, h: 720, path: :solid, r: 40 + i, g: 90, b: 160 - i, a: 20 }
  end
  return unless Kernel.tick_count > 0 && Kernel.tick_count % 60 == 0
  $rates << "#{Kernel.tick_count} #{args.loom.current_framerate_calc} #{args.loom.current_framerate_render} " \
            "#{Time.now.to_f - $started}\n"
  $loom.write_file "rates.txt", $rates
  args.loom.request_quit if Kernel.tick_count >= 480
end
