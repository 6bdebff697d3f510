# Ticks once, says so, and then never returns from its tick.
def tick args
  $loom.write_file("stuck.txt", "stuck")
  loop {}
end
