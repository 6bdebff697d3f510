# Modules that other parts of the runtime fill in; opened here so every later file can name them.
module Loom
  module Geometry
  end

  module Easing
  end
end

module FFI
end

module Loom
  # The nearest names to a mistyped one, for the missing-method errors.
  module NameSuggestions
    # Names shorter than this get no suggestions: too many names lie one edit away.
    MIN_LENGTH = 3

    # Edits between two texts, a swap of two neighbouring characters counting as one.
    def self.distance a, b
      a = a.to_s
      b = b.to_s
      rows = [(0..b.length).to_a]
      a.length.times do |i|
        row = [i + 1]
        b.length.times do |j|
          cost = a[i] == b[j] ? 0 : 1
          best = [rows[i][j + 1] + 1, row[j] + 1, rows[i][j] + cost].min
          if i > 0 && j > 0 && a[i] == b[j - 1] && a[i - 1] == b[j]
            best = [best, rows[i - 1][j - 1] + 1].min
          end
          row << best
        end
        rows << row
      end
      rows[a.length][b.length]
    end

    # One edit in four characters, at least one.
    def self.max_distance name
      [(name.length + 3) / 4, 1].max
    end

    # The names nearest to the given one (at most limit, by name); a setter is only matched with
    # setters.
    def self.nearest name, candidates, limit: 3
      name = name.to_s
      return [] if name.length < MIN_LENGTH
      setter = name.end_with?("=")
      wanted = name.downcase
      max = max_distance(name)
      scored = []
      candidates.map(&:to_s).uniq.each do |c|
        next if c == name || c.start_with?("__") || c.end_with?("=") != setter
        d = distance(wanted, c.downcase)
        scored << [d, c] if d <= max
      end
      return [] if scored.empty?
      best = scored.map(&:first).min
      scored.select { |d, _| d == best }.map(&:last).sort.first(limit)
    end

    # "a", "a or b", "a, b or c".
    def self.phrase names
      return names.first.to_s if names.length < 2
      "#{names[0..-2].join(", ")} or #{names.last}"
    end
  end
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
  # A frame of the engine's own runtime (compiled from quill/) or of native code without a file.
  def self.__engine_frame__? line
    text = line.to_s
    text.start_with?("quill/") || text.start_with?("(unknown)")
  end

  # The longest run of lines, in frames, that repeats as a whole.
  FOLD_PERIOD_MAX = 8

  # Runs of the same frames, as deep recursion leaves them (a stack overflow repeats one or a
  # few frames thousands of times), are given once with a line saying how many more times they
  # came. A block is folded when it comes at least three times in a row; other lines stay.
  def self.__fold_repeats__ lines
    folded = []
    i = 0
    while i < lines.length
      period, more = __longest_repeat__ lines, i
      if more >= 2
        folded.concat lines[i, period]
        what = period == 1 ? "the line above" : "the #{period} lines above"
        folded << "... #{what} repeated #{__count_text__ more} more #{more == 1 ? "time" : "times"}"
        i += period * (more + 1)
      else
        folded << lines[i]
        i += 1
      end
    end
    folded
  end

  # [period, repeats]: the block of `period` lines at i that comes again right after itself
  # `repeats` more times, covering the most lines (the shortest such block on a tie).
  def self.__longest_repeat__ lines, i
    best = [1, 0]
    period = 1
    while period <= FOLD_PERIOD_MAX && i + 2 * period <= lines.length
      block = lines[i, period]
      more = 0
      more += 1 while lines[i + (more + 1) * period, period] == block
      best = [period, more] if more * period > best[0] * best[1]
      period += 1
    end
    best
  end

  # 2555 as "2,555".
  def self.__count_text__ n
    digits = n.to_s
    text = ""
    digits.length.times do |k|
      text << "," if k > 0 && (digits.length - k) % 3 == 0
      text << digits[k]
    end
    text
  end

  # The game's frames come first, in their order, so the game's file and line lead; the
  # engine's frames follow under their own heading.
  def __backtrace_to_org__
    lines = backtrace
    return "" if !lines || lines.empty?
    engine, game = lines.partition { |l| Exception.__engine_frame__?(l) }
    game = Exception.__fold_repeats__ game
    engine = Exception.__fold_repeats__ engine
    sections = []
    sections << ["** Backtrace:"] + game.map { |l| "*** #{l}" } unless game.empty?
    sections << [game.empty? ? "** Backtrace:" : "** Engine frames:"] + engine.map { |l| "*** #{l}" } unless engine.empty?
    sections.flatten.join("\n").strip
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
