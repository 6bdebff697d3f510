# Ticks a few times, then a helper in another file fails on a mistyped method of args.
require "app/lib/hud.rb"

def tick args
  args.state.ticks ||= 0
  args.state.ticks += 1
  draw_hud args if args.state.ticks >= 3
end
