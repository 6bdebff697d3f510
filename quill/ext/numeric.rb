# Numeric conveniences games use every tick: deprecated-name guards, tick arithmetic, animation
# frames, angles and vectors, clamping and random values over the engine's generator.

# Deprecated names that raise with the replacement to use.
module NumericDeprecated
  def self.__deprecation_text__ name, old_form, new_form, extra = ""
    "* ERROR:\nNumeric##{name} has been deprecated.\nYou'll want to convert your code:\n\nFrom:\n\n" \
      "#{old_form}\n\nTo:\n\n#{new_form}\n\n#{extra}"
  end

  EASING_SAMPLE_NOTE = "For more usages, checkout the the easing sample app\nlocated at samples/13_easing_functions.\n\n"

  [
    [:perc_to_zero, "state.tick_count.perc_to_zero(start_time, duration)", "start_time.ease(duration, :flip)", EASING_SAMPLE_NOTE],
    [:perc_to_one, "state.tick_count.perc_to_one(start_time, duration)", "start_time.ease(duration)", EASING_SAMPLE_NOTE],
    [:pos?, "1.pos?", "1.positive?"],
    [:neg?, "1.neg?", "1.negative?"],
    [:gt, "1.gt 2", "1 > 2"],
    [:gte, "1.gte 2", "1 >= 2"],
    [:lt, "1.lt 2", "1 < 2"],
    [:lte, "1.lte 2", "1 <= 2"],
    [:above?, "1.above? 2", "1 > 2"],
    [:right_of?, "1.right_of? 2", "1 > 2"],
    [:below?, "1.below? 2", "1 < 2"],
    [:left_of?, "1.left_of? 2", "1 < 2"]
  ].each do |name, old_form, new_form, extra|
    text = NumericDeprecated.__deprecation_text__ name, old_form, new_form, extra || ""
    define_method(name) { |*_args| raise text }
  end
end

class Numeric
  include ValueType
  include NumericDeprecated

  alias_method :"__original_zero?__", :zero? unless method_defined?(:"__original_zero?__")
  alias_method :__original_clamp__, :clamp unless method_defined?(:__original_clamp__)
  alias_method :"__original_between?__", :between? unless method_defined?(:"__original_between?__")
  alias_method :__original_to_r__, :to_r if method_defined?(:to_r) && !method_defined?(:__original_to_r__)

  INTEGER_MAX = 9223372036854775807
  INTEGER_MIN = -9223372036854775808

  # Float to Integer that saturates at the Integer range instead of wrapping (NaN still raises).
  def self.__saturate_to_i__ value, rounding = :to_i
    return value unless value.is_a? Float
    return INTEGER_MAX if value >= 9.2233720368547758e18
    return INTEGER_MIN if value <= -9.2233720368547758e18
    value.send rounding
  end

  def __layout_rect__ opts
    $layout.rect(row: opts[:row] || 0, col: opts[:col] || 0, w: opts[:w] || 0, h: opts[:h] || 0)
  end

  def to_layout_row opts = {}
    __layout_rect__(opts.merge(row: self)).y
  end

  def to_layout_col opts = {}
    __layout_rect__(opts.merge(col: self)).x
  end

  def to_layout_w
    $layout.rect(row: 0, col: 0, w: self, h: 1).w
  end

  def to_layout_h
    $layout.rect(row: 0, col: 0, w: 1, h: self).h
  end

  def to_layout_row_from_bottom opts = {}
    __layout_rect__(opts.merge(row: $layout.row_max_index - self)).y
  end

  def to_layout_col_from_right opts = {}
    __layout_rect__(opts.merge(col: $layout.col_max_index - self)).x
  end

  def seconds
    self * 60
  end

  def half
    self / 2.0
  end

  def third
    self / 3.0
  end

  def quarter
    self / 4.0
  end

  def to_byte
    Numeric.__saturate_to_i__ clamp(0, 255)
  end

  def clamp min, max = nil
    return min if !min.nil? && self < min
    return max if !max.nil? && self > max
    self
  end

  def clamp_wrap min, max
    min, max = max, min if min > max
    min + (self - min) % (max - min + 1)
  end

  def elapsed_time t = nil
    (t || Kernel.tick_count) - self
  end

  def elapsed_time_percent duration
    elapsed_time.percentage_of duration
  end

  def new? t = nil
    elapsed_time(t) == 0
  end

  def elapsed? offset = 0, t = Kernel.tick_count
    self + offset < t
  end

  def zero?
    self == 0
  end

  def zero; 0; end
  def one; 1; end
  def two; 2; end
  def five; 5; end
  def ten; 10; end

  def shift_right i; self + i; end
  def shift_up i; self + i; end
  def shift_left i; self - i; end
  def shift_down i; self - i; end

  def self.__random_definitions__ definitions
    definitions.flatten.map { |d| d == :float ? :ratio : d }
  end

  def self.__definitions_are__ definitions, *expected
    definitions.length == expected.length && expected.all? { |d| definitions.include? d }
  end

  def randomize *definitions
    defs = Numeric.__random_definitions__ definitions
    return Kernel.rand * self if Numeric.__definitions_are__ defs, :ratio
    return Kernel.rand(self) if Numeric.__definitions_are__ defs, :int
    return rand_sign * self if Numeric.__definitions_are__ defs, :sign
    return rand_sign * Kernel.rand * self if Numeric.__definitions_are__ defs, :ratio, :sign
    return Kernel.rand(self) * rand_sign if Numeric.__definitions_are__ defs, :int, :sign
    self
  end

  def rand_sign
    Kernel.rand > 0.5 ? -1 : 1
  end

  def rand_ratio
    self * Kernel.rand
  end

  def remainder_of_divide n
    self % n
  end

  def mod n
    self % n
  end

  def mod_zero? *ns
    ns.any? { |n| self % n == 0 }
  end

  def zmod? n
    self % n == 0
  end

  def ease duration, *definitions
    Loom::Easing.ease self, Kernel.tick_count, duration, *definitions
  end

  def global_ease duration, *definitions
    Loom::Easing.ease self, Kernel.global_tick_count, duration, *definitions
  end

  def ease_extended t, duration, default_before, default_after, *definitions
    Loom::Easing.ease_extended self, t, self + duration, default_before, default_after, *definitions
  end

  def ease_spline duration, spline
    Loom::Easing.ease_spline self, Kernel.tick_count, duration, spline
  end

  def global_ease_spline duration, spline
    Loom::Easing.ease_spline self, Kernel.global_tick_count, duration, spline
  end

  def ease_spline_extended t, duration, spline
    Loom::Easing.ease_spline_extended self, t, self + duration, spline
  end

  def to_radians
    self * Math::PI / 180
  end

  def to_degrees
    self / (Math::PI / 180)
  end

  alias_method :to_radians_from_degrees, :to_radians
  alias_method :to_r, :to_radians
  alias_method :to_degrees_from_radians, :to_degrees
  alias_method :to_d, :to_degrees

  def to_square x, y, anchor_x = 0.5, anchor_y = nil
    Loom::Geometry.to_square self, x, y, anchor_x, anchor_y
  end

  def vector max = 1
    log_once :consider_to_vector!,
             "* WARNING: ~Numeric#vector~ is deprecated. Use ~Numeric#to_vector~.\n",
             include_caller: true, raise_if: $disable_array_primitives
    [vector_x(max), vector_y(max)]
  end

  def to_vector max = 1
    { x: vector_x(max), y: vector_y(max) }
  end

  def vector_x max = 1
    max * Math.cos(to_radians)
  end

  def vector_y max = 1
    max * Math.sin(to_radians)
  end

  alias_method :to_vector_d, :to_vector
  alias_method :vector_x_d, :vector_x
  alias_method :x_vector, :vector_x
  alias_method :vector_y_d, :vector_y
  alias_method :y_vector, :vector_y

  def to_vector_r max = 1
    { x: vector_x_r(max), y: vector_y_r(max) }
  end

  def vector_x_r max = 1
    max * Math.cos(self)
  end

  def vector_y_r max = 1
    max * Math.sin(self)
  end

  def multiply n; self * n; end
  def mult n; self * n; end

  def fmult n
    self * n.to_f
  end

  def imult n
    Numeric.__saturate_to_i__ self * n
  end

  def fdiv n
    self / n.to_f
  end

  def idiv n
    Numeric.__saturate_to_i__ fdiv(n), :floor
  end

  def towards target, magnitude
    return target if (target - self).abs <= magnitude
    target > self ? self + magnitude : self - magnitude
  end

  def lerp to, step, tolerance: 0
    return to if (to - self).abs < tolerance
    self + step * (to - self)
  end

  # A true quotient: Integer arguments must not floor the position within the source range.
  def remap a1, b1, a2, b2
    a2 + (b2 - a2) * (self - a1).fdiv(b1 - a1)
  end

  def map_with_ys ys
    results = []
    x = 0
    while x < self
      y = 0
      while y < ys
        results << yield(x, y)
        y += 1
      end
      x += 1
    end
    results
  end

  def numbers
    (0..self).to_a
  end

  def combinations other
    numbers.product other.numbers
  end

  def percentage_of n
    (self / n.to_f).clamp(0, 1)
  end

  def cap i
    self > i ? i : self
  end

  def cap_min_max min, max
    clamp min, max
  end

  def subtract i; self - i; end
  def minus i; self - i; end
  def add i; self + i; end
  def plus i; self + i; end

  def each
    return to_enum(:each) unless block_given?
    count = to_i
    i = 0
    while i < count
      yield i
      i += 1
    end
    self
  end

  def each_with_index
    return to_enum(:each_with_index) unless block_given?
    count = to_i
    i = 0
    while i < count
      yield i, i
      i += 1
    end
    self
  end

  def times_with_index
    return to_enum(:times_with_index) unless block_given?
    count = to_i
    i = 0
    while i < count
      yield i, i
      i += 1
    end
    self
  end

  def map
    return to_enum(:map) unless block_given?
    results = []
    count = to_i
    i = 0
    while i < count
      results << yield(i)
      i += 1
    end
    results
  end

  def map_with_index
    return to_enum(:map_with_index) unless block_given?
    results = []
    count = to_i
    i = 0
    while i < count
      results << yield(i, i)
      i += 1
    end
    results
  end

  def flat_map
    return to_enum(:flat_map) unless block_given?
    results = []
    count = to_i
    i = 0
    while i < count
      r = yield(i)
      r.is_a?(Array) ? results.concat(r) : results << r
      i += 1
    end
    results
  end

  def __raise_arithmetic_exception__ other, m, e
    raise "* ERROR:\nAttempted to invoke :#{m} on #{self} with the right hand argument of:\n\n#{other}\n\n" \
          "The object above is not a Numeric.\n\n#{e}\n"
  end

  def serialize
    self
  end

  def from_top; Numeric.from_top self; end
  def from_right; Numeric.from_right self; end
  def from_left; Numeric.from_left self; end
  def from_bottom; Numeric.from_bottom self; end

  def min n = nil
    Numeric.min self, n
  end

  def max n = nil
    Numeric.max self, n
  end

  alias_method :lesser, :min
  alias_method :greater, :max

  def mid *lr, l: nil, r: nil
    Numeric.mid l: l || lr[0], m: self, r: r || lr[1]
  end

  def mid? *lr, l: nil, r: nil
    mid(*lr, l: l, r: r) == self
  end

  def between? *lr, l: nil, r: nil
    mid(*lr, l: l, r: r) == self
  end

  # Animation frames from a start tick (the receiver): positional
  # (frame_count, hold_for, repeat, tick_count_override) or one Hash of the same keywords.
  def frame_index *opts
    if opts[0].is_a? Hash
      o = opts[0]
      return Numeric.frame_index(start_at: self, frame_count: o[:frame_count] || o[:count], hold_for: o[:hold_for],
                                 repeat: o[:repeat], repeat_index: o[:repeat_index] || 0,
                                 tick_count: o[:tick_count] || o[:tick_count_override])
    end
    frame_count, hold_for, repeat, tick_count_override = opts
    Numeric.frame_index start_at: self, frame_count: frame_count, hold_for: hold_for, repeat: repeat,
                        tick_count_override: tick_count_override || Kernel.tick_count
  end
end

# What Integers and Floats answer alike: the sign, trigonometry of self in degrees (plain and
# _d) or radians (_r), fixed-point text and flooring to a multiple.
module RealNumber
  def sign
    self > 0 ? 1 : (self < 0 ? -1 : 0)
  end

  def cos; Math.cos(to_radians); end
  def sin; Math.sin(to_radians); end
  def tan; Math.tan(to_radians); end
  def cos_d; Math.cos(to_radians); end
  def sin_d; Math.sin(to_radians); end
  def tan_d; Math.tan(to_radians); end
  def cos_r; Math.cos(self); end
  def sin_r; Math.sin(self); end
  def tan_r; Math.tan(self); end

  def to_sf decimal_places: 2, include_sign: false
    format("%#{include_sign ? "+" : ""}.#{decimal_places}f", self)
  end

  def ifloor n
    idiv(n.to_i) * n.to_i
  end
end

class Integer
  include ValueType
  include RealNumber

  def even?
    self % 2 == 0
  end

  def odd?
    !even?
  end

  def pos?
    sign > 0
  end

  def neg?
    sign < 0
  end

  # The interpreter's own Integer#to_r (a Rational) would hide Numeric's: games mean radians.
  alias_method :to_r, :to_radians

  def to_si
    digits = to_i.abs.to_s
    groups = []
    while digits.length > 3
      groups.unshift digits[-3..-1]
      digits = digits[0...-3]
    end
    groups.unshift digits
    (to_i < 0 ? "-" : "") + groups.join("_")
  end
end

class Float
  include ValueType
  include RealNumber

  # As for Integer: radians, not the interpreter's Rational.
  alias_method :to_r, :to_radians

  def serialize
    self
  end

  def replace_infinity scalar
    return self unless infinite? && scalar
    self > 0 ? scalar : -scalar
  end
end

class Integer
  alias_method :__original_round__, :round unless method_defined?(:__original_round__)

  # A whole number is already round to any number of decimals; to tens, hundreds... (negative
  # digits) the interpreter rounds it half away from zero, as Ruby does (1234.round(-2) is 1200).
  def round *args
    return self unless args[0].is_a?(Integer) && args[0] < 0
    __original_round__(*args)
  end

  def nan?
    false
  end

  def center other
    (self - other).abs.fdiv(2)
  end

  def to_sf
    "#{self}"
  end
end

class Numeric
  def self.__frame_count_error__ name
    "* ERROR:\n#{name} must be given either ~count~ or ~frame_count~.\n\nExample:\n" \
      "#+begin_src ruby\n  #{name.sub("::", ".")}(start_at: 0, frame_count: 4, hold_for: 5, repeat: true)\n#+end_src\n"
  end

  # Steps 1 to 5 of frame selection; nil before the start, and after the end unless repeating.
  def self.__frame_index__ name, start_at, frame_count, hold_for, repeat, repeat_index, t
    hold_for ||= 1
    raise __frame_count_error__(name) unless frame_count
    return nil if t < start_at
    length = hold_for * frame_count
    elapsed = t - start_at
    return nil if !repeat && t >= start_at + length
    return elapsed.idiv(hold_for) % frame_count if elapsed < length
    repeat_index ||= 0
    repeated_length = (frame_count - repeat_index) * hold_for
    ((elapsed - length) % repeated_length).idiv(hold_for) + repeat_index
  end

  def self.frame_index start_at: 0, count: nil, frame_count: nil, hold_for: 1, repeat: false, repeat_index: 0,
                       tick_count: nil, tick_count_override: Kernel.tick_count, **_ignored
    __frame_index__ "Numeric::frame_index", start_at, frame_count || count, hold_for, repeat, repeat_index,
                    tick_count || tick_count_override
  end

  def self.frame_index_no_repeat start_at: 0, count: nil, frame_count: nil, hold_for: 1, tick_count: nil,
                                 tick_count_override: Kernel.tick_count, **_ignored
    __frame_index__ "Numeric::frame_index_no_repeat", start_at, frame_count || count, hold_for, false, 0,
                    tick_count || tick_count_override
  end

  def self.frame start_at: 0, count: nil, frame_count: nil, hold_for: 1, repeat: false, repeat_index: 0,
                 tick_count: nil, tick_count_override: Kernel.tick_count, metadata: nil, **_ignored
    hold_for ||= 1
    frame_count ||= count
    t = tick_count || tick_count_override
    index = __frame_index__ "Numeric::frame", start_at, frame_count, hold_for, repeat, repeat_index, t
    duration = hold_for * frame_count
    elapsed = t - start_at
    if t < start_at
      return { frame_index: nil, frame_count: frame_count, frames_left: frame_count, started: false, completed: false,
               elapsed_time: elapsed, frame_elapsed_time: nil, duration: duration, metadata: metadata,
               hold_for: hold_for, repeat: repeat }
    end
    if index.nil?
      return { frame_index: nil, frame_count: frame_count, frames_left: 0, started: true, completed: true,
               elapsed_time: elapsed, frame_elapsed_time: nil, duration: duration, metadata: metadata,
               hold_for: hold_for, repeat: repeat }
    end
    { frame_index: index, frame_count: frame_count, frames_left: frame_count - index, started: true, completed: false,
      duration: duration, elapsed_time: elapsed, frame_elapsed_time: (elapsed % duration) - index * hold_for,
      metadata: metadata, hold_for: hold_for, repeat: repeat }
  end

  def self.clamp n, min, max
    return nil if n.nil?
    n.clamp min, max
  end

  def self.min n = nil, v = nil
    return nil if n.nil? && v.nil?
    return n if v.nil?
    return v if n.nil?
    n < v ? n : v
  end

  def self.max n = nil, v = nil
    return nil if n.nil? && v.nil?
    return n if v.nil?
    return v if n.nil?
    n > v ? n : v
  end

  def self.mid l: nil, m: nil, r: nil
    return nil if m.nil?
    l, r = r, l if !l.nil? && !r.nil? && r < l
    return l if !l.nil? && m < l
    return r if !r.nil? && m > r
    m
  end

  RAND_USAGE = "* ERROR: Numeric::rand does not support the argument type: %s.\n** Usage:\n" \
               "- Numeric.rand            # a Float from 0 to 1\n" \
               "- Numeric.rand(10)        # an Integer from 0 below 10 (a Float argument scales a Float)\n" \
               "- Numeric.rand(1..10)     # an Integer from 1 to 10\n" \
               "- Numeric.rand(-10..10)   # an Integer from -10 to 10\n" \
               "- Numeric.rand(1.0..10.0) # a Float from 1.0 to 10.0\n" \
               "- Numeric.rand(-1.0..1.0) # a Float from -1.0 to 1.0\n"

  def self.rand arg = nil
    return Kernel.rand if arg.nil?
    return Kernel.rand(arg) if arg.is_a? Integer
    return Kernel.rand * arg if arg.is_a? Float
    raise format(RAND_USAGE, arg.class) unless arg.is_a? Range
    min = arg.begin
    max = arg.end
    return nil if min.nil? || max.nil?
    if min.is_a?(Float) || max.is_a?(Float)
      return nil if min > max || (arg.exclude_end? && min == max)
      return Kernel.rand * (max - min) + min
    end
    max -= 1 if arg.exclude_end?
    return nil if min > max
    Kernel.rand(max + 1 - min) + min
  end

  def self.compose_blendmode src_color, dst_color, color_op, src_alpha, dst_alpha, alpha_op
    color_op | (src_color << 4) | (dst_color << 8) | (alpha_op << 16) | (src_alpha << 20) | (dst_alpha << 24)
  end

  def self.from_top n
    return n unless $loom
    Grid.top - n
  end

  def self.from_right n
    return n unless $loom
    Grid.right - n
  end

  def self.from_left n
    return n unless $loom
    $loom.args.grid.left + n
  end

  def self.from_bottom n
    return n unless $loom
    $loom.args.grid.bottom + n
  end
end

class Float
  def rand *definitions
    defs = Numeric.__random_definitions__ definitions
    return Numeric.rand * self if Numeric.__definitions_are__ defs, :ratio
    return Numeric.rand(to_i) if Numeric.__definitions_are__ defs, :int
    return rand_sign * self if Numeric.__definitions_are__ defs, :sign
    return Numeric.rand(-self..self) if Numeric.__definitions_are__ defs, :ratio, :sign
    return Numeric.rand(-to_i..to_i) if Numeric.__definitions_are__ defs, :int, :sign
    Kernel.rand * self
  end
end

class Integer
  def rand *definitions
    defs = Numeric.__random_definitions__ definitions
    return Numeric.rand * to_f if Numeric.__definitions_are__ defs, :ratio
    return Numeric.rand(self) if Numeric.__definitions_are__ defs, :int
    return rand_sign * self if Numeric.__definitions_are__ defs, :sign
    return Numeric.rand(-to_f..self) if Numeric.__definitions_are__ defs, :ratio, :sign
    return Numeric.rand(-self..self) if Numeric.__definitions_are__ defs, :int, :sign
    Kernel.rand self
  end
end
