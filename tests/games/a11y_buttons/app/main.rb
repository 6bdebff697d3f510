# Two buttons and labels for the accessibility bus test: one label changes every half second
# and a notification is announced early on. The first activation is written to activated.txt;
# the Play button is then no longer listed, and the game quits a second and a half later. It
# quits by itself after 40 seconds, so a run never hangs. Arguments:
#   crowd  also lists 10,000 labels;
#   every  writes every activation to activations.txt (one id a line) and keeps Play listed;
#          it quits a second and a half after the third;
#   small  starts in a 1024x576 window and lists a Grow button, whose press makes the window
#          1280x720.
def tick args
  a11y = args.inputs.a11y
  every = $loom.argv.include?("every")
  small = $loom.argv.include?("small")
  $loom.set_window_size 1024, 576 if small && Kernel.tick_count == 1
  if a11y[:activated]
    id = a11y[:activated_id].to_s
    $activations = ($activations || []) << id
    $loom.write_file("activations.txt", $activations.join("\n") + "\n") if every
    $loom.set_window_size 1280, 720 if id == "grow"
    if !$activated_at && (!every || $activations.length >= 3)
      $activated_at = Kernel.tick_count
      $loom.write_file("activated.txt", id) unless every
    end
  end
  out = args.outputs.a11y
  out[:title] = { x: 100, y: 600, w: 400, h: 50, a11y_text: "Two buttons", a11y_trait: :label }
  out[:play] = { x: 100, y: 400, w: 200, h: 60, a11y_text: "Play", a11y_trait: :button } unless $activated_at && !every
  out[:quit] = { x: 400, y: 400, w: 200, h: 60, a11y_text: "Quit", a11y_trait: :button }
  out[:grow] = { x: 700, y: 400, w: 200, h: 60, a11y_text: "Grow", a11y_trait: :button } if small
  out[:clock] = { x: 100, y: 200, w: 200, h: 40, a11y_text: "Half seconds: #{Kernel.tick_count.idiv(30)}", a11y_trait: :label }
  out[:ready] = { a11y_text: "Ready", a11y_trait: :notification } if Kernel.tick_count == 5
  if $loom.argv.include?("crowd")
    10_000.times { |i| out["crowd#{i}"] = { x: i % 1280, y: 50, w: 1, h: 1, a11y_text: "c#{i}", a11y_trait: :label } }
  end
  $loom.request_quit if ($activated_at && Kernel.tick_count >= $activated_at + 90) || Kernel.tick_count > 60 * 40
end
