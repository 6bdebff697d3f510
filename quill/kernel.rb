# Modules that other parts of the runtime fill in; opened here so every later file can name them.
module Loom
  module Geometry
  end

  module Easing
  end
end

module FFI
end

# Kernel: the global tick counters, tick-aware printing and the runtime's exception texts.
module Kernel
  @tick_count = -1
  @global_tick_count = -1

  def self.tick_count
    @tick_count
  end

  def self.tick_count= value
    @tick_count = value
  end

  def self.global_tick_count
    @global_tick_count
  end

  def self.global_tick_count= value
    @global_tick_count = value
  end

  # The interpreter's own puts, kept once so a second load does not alias our replacement.
  alias_method :__puts__, :puts unless method_defined?(:__puts__)

  def puts *args
    unless $loom
      __puts__(*args)
      return nil
    end

    backtrace = $trace_puts ? caller : nil
    unless $loom.production
      text = args.join("\n") + "\n"
      text += backtrace.join("\n") + "\n" if backtrace
      $loom.append_file_root "logs/puts.log", text
    end
    args.each { |a| $loom.log_info a }
    backtrace.each { |l| $loom.log_info l } if backtrace
    nil
  end

  alias_method :putz, :puts

  def p *args
    args.each { |a| puts a.inspect }
    return nil if args.length == 0
    return args[0] if args.length == 1
    args
  end

  def trace_puts!
    $trace_puts = true
  end

  def puts6(*args);   puts(*args) if Kernel.tick_count % 6 == 0;   nil; end
  def putz6(*args);   puts(*args) if Kernel.tick_count % 6 == 0;   nil; end
  def puts60(*args);  puts(*args) if Kernel.tick_count % 60 == 0;  nil; end
  def putz60(*args);  puts(*args) if Kernel.tick_count % 60 == 0;  nil; end
  def puts600(*args); puts(*args) if Kernel.tick_count % 600 == 0; nil; end
  def putz600(*args); puts(*args) if Kernel.tick_count % 600 == 0; nil; end
end

class Exception
  def __backtrace_to_org__
    lines = backtrace
    return "" if !lines || lines.empty?
    ("** Backtrace:\n" + lines.map { |l| "*** #{l}" }.join("\n")).strip
  end
end

# The receiver of code run through Object#repl: a clean object that still reaches args.
class BareDefinitionsContainer
  attr_accessor :assert

  def initialize
    @assert = Loom.const_defined?(:Assert) ? Loom::Assert.new : nil
  end

  def args
    $loom.args
  end
end
