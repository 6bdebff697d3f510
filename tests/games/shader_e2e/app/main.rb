# Two render targets of red over blue, drawn side by side as sprites: the left one through an
# inverting shader, the right one through a shader that does not compile (drawn without it).
# Screenshot 1 at tick 5. At tick 75 the inverting shader is rewritten to swap red and blue;
# once the hotload has compiled it again, screenshot 2; then the game quits.
require "shaders/invert.hlsl"
begin
  require "shaders/broken.hlsl"
rescue Exception => e
  puts "REQUIRE FAILED: #{e.message.include?("glslangValidator execution failed for shaders/broken.hlsl")}"
end


def red_over_blue target
  target.w = 640
  target.h = 720
  target.background_color = [0, 0, 0]
  target.solids << [0, 360, 640, 360, 255, 0, 0]
  target.solids << [0, 0, 640, 360, 0, 0, 255]
end

def tick args
  left = args.outputs[:left]
  red_over_blue left
  left.shader = { path: "shaders/invert.hlsl" }
  right = args.outputs[:right]
  red_over_blue right
  right.shader = { path: "shaders/broken.hlsl" }
  args.outputs.background_color = [0, 0, 0]
  args.outputs.sprites << { x: 0, y: 0, w: 640, h: 720, path: :left }
  args.outputs.sprites << { x: 640, y: 0, w: 640, h: 720, path: :right }

  t = Kernel.tick_count
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/first.png", a: 255 } if t == 5
  if t == 75
    swap = $loom.read_file("shaders/invert.hlsl").sub("float4(1.0 - c.rgb, c.a)", "float4(c.b, c.g, c.r, c.a)")
    $loom.write_file "shaders/invert.hlsl", swap
    args.state.written_at = Kernel.global_tick_count
  end
  meta = $loom.shader_metadata["shaders/invert.hlsl"]
  if args.state.written_at && !args.state.reloaded_at && meta[:compiled_global_at].to_i > args.state.written_at
    args.state.reloaded_at = t
  end
  if args.state.reloaded_at && t == args.state.reloaded_at + 3
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/second.png", a: 255 }
  end
  $loom.request_quit if (args.state.reloaded_at && t == args.state.reloaded_at + 10) || t == 600
end
