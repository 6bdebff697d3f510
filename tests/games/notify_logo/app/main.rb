# Shows a notification (drawn with the engine's logo) for a while, then quits.
def tick args
  $loom.notify! "hello from the notification strip" if Kernel.tick_count == 1
  $loom.request_quit if Kernel.tick_count == 40
end
