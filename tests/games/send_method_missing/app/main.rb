# Sends 2,000 calls a tick to a method that only method_missing answers, with the collector
# made aggressive: incremental mode, a new cycle soon after one ends, large steps, and a full
# collection every tick. Counts every answer that does not carry the arguments sent, writes
# the counts to report.txt and quits at tick 60.
GC.generational_mode = false
GC.interval_ratio = 10
GC.step_ratio = 400

class Ghost
  def method_missing name, *args
    [name, args].inspect
  end
end

def tick args
  $sends ||= 0
  $wrong ||= 0
  GC.start
  g = Ghost.new
  2000.times do |i|
    answer = g.send(:zork, i, "x" * 10)
    $sends += 1
    $wrong += 1 unless answer == "[:zork, [#{i}, \"xxxxxxxxxx\"]]"
    (1..i).to_a if i % 50 == 0
  end
  return unless Kernel.tick_count == 60
  $loom.write_file "report.txt", "sends=#{$sends} wrong=#{$wrong} plain=#{G.new.send(:zork, 5).inspect}"
  args.loom.request_quit
end

class G; def method_missing(n, *a); [n, a]; end; end
