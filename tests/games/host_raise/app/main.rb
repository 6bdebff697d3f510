# Raises from its tick once it has ticked a few times: the engine must log it and live on.
def tick args
  $host_raise_ticks ||= 0
  $host_raise_ticks += 1
  $loom.write_file("raising.txt", $host_raise_ticks.to_s) if $host_raise_ticks == 3
  raise "boom from tick #{$host_raise_ticks}" if $host_raise_ticks >= 3
end
