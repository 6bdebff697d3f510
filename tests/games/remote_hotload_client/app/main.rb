# A game on another machine following the development machine's edits: it ends once the
# changed file has arrived.
def tick args
  return unless Kernel.global_tick_count % 30 == 0
  text = $loom.read_file("app/greeting.rb")
  $loom.request_quit if text && text.include?("hello from the development machine")
end
