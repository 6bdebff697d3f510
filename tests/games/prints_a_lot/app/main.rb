# Prints 100 lines of about 220 characters every tick (1.3 MB a second to standard output) and
# writes "ready.txt" after its first second.
def tick args
  t = Kernel.tick_count
  100.times { |i| puts "tick #{t} line #{i} #{'x' * 200}" }
  $loom.write_file("ready.txt", "1") if t == 60
end
