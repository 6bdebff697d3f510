# Two buttons and labels for the accessibility bus test: one label changes every half second
# and a notification is announced early on. The first activation is written to activated.txt;
# the Play button is then no longer listed, and the game quits a second and a half later. Run
# with the argument "crowd", it also lists 10,000 labels. It quits by itself after 40 seconds,
# so a run never hangs.
def tick args
  a11y = args.inputs.a11y
  if a11y[:activated] && !$activated_at
    $activated_at = Kernel.tick_count
    $loom.write_file("activated.txt", a11y[:activated_id].to_s)
  end
  out = args.outputs.a11y
  out[:title] = { x: 100, y: 600, w: 400, h: 50, a11y_text: "Two buttons", a11y_trait: :label }
  out[:play] = { x: 100, y: 400, w: 200, h: 60, a11y_text: "Play", a11y_trait: :button } unless $activated_at
  out[:quit] = { x: 400, y: 400, w: 200, h: 60, a11y_text: "Quit", a11y_trait: :button }
  out[:clock] = { x: 100, y: 200, w: 200, h: 40, a11y_text: "Half seconds: #{Kernel.tick_count.idiv(30)}", a11y_trait: :label }
  out[:ready] = { a11y_text: "Ready", a11y_trait: :notification } if Kernel.tick_count == 5
  if $loom.argv.include?("crowd")
    10_000.times { |i| out["crowd#{i}"] = { x: i % 1280, y: 50, w: 1, h: 1, a11y_text: "c#{i}", a11y_trait: :label } }
  end
  $loom.request_quit if ($activated_at && Kernel.tick_count >= $activated_at + 90) || Kernel.tick_count > 60 * 40
end
