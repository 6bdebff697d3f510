def draw_hud args
  args.outptus.labels << { x: 10, y: 700, text: "ticks: #{args.state.ticks}" }
end
