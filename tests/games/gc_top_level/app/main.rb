# Under a full collection after every step (LOOM_GC_STRESS), grows the interpreter's stack with
# a deep save while closures from the runtime's top-level code are alive; reports and quits.
def tick args
  $n ||= -1
  $n += 1
  s = args.state
  case $n
  when 0
    s.player = args.state.new_entity(:player, x: 10, hp: 3)
    s.player.inventory.gold = 25
    s.deep = (1..40).reduce([]) { |acc, i| [acc, i] }
  when 2
    $loom.save_state
  when 3
    $loom.load_state
  when 30
    $loom.write_file "report.txt", "gold=#{args.state.player.inventory.gold}"
    $loom.request_quit
  end
end
