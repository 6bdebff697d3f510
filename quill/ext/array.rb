# Array conveniences: index-based map and reject (safe while the block grows the Array), pair and
# grid helpers, deep copies, the runtime's sample over the engine's generator, and a + that
# explains what went wrong when it is given something that is not a list.
class Array
  include Loom::Primitive::ConversionCapabilities if Object.const_defined?(:Loom) && Loom.const_defined?(:Primitive) &&
                                                     Loom::Primitive.const_defined?(:ConversionCapabilities)
  include ArrayDeprecated if Object.const_defined?(:ArrayDeprecated)

  alias_method :__original_add__, :+ unless method_defined?(:__original_add__)
  alias_method :__original_map__, :map unless method_defined?(:__original_map__)
  alias_method :__original_reject__, :reject unless method_defined?(:__original_reject__)
  alias_method :__original_product__, :product if method_defined?(:product) && !method_defined?(:__original_product__)
  alias_method :__original_sample__, :sample if method_defined?(:sample) && !method_defined?(:__original_sample__)
  alias_method :__original_sum__, :sum if method_defined?(:sum) && !method_defined?(:__original_sum__)

  def self.reject_nil a
    a.reject_nil
  end

  def self.reject_falsey a
    a.reject_falsey
  end

  def reject_nil
    result = []
    each { |e| result << e unless e.nil? }
    result
  end

  def reject_falsey
    result = []
    each { |e| result << e if e }
    result
  end

  alias_method :reject_false, :reject_falsey

  # By index over the length taken at the start.
  def map
    return __original_map__ unless block_given?
    count = length
    results = []
    i = 0
    while i < count
      results << yield(self[i])
      i += 1
    end
    results
  end

  def reject
    return __original_reject__ unless block_given?
    count = length
    results = []
    i = 0
    while i < count
      value = self[i]
      results << value unless yield(value)
      i += 1
    end
    results
  end

  alias_method :push_back, :push
  alias_method :pop_back, :pop
  alias_method :push_front, :unshift
  alias_method :pop_front, :shift

  def product other = self
    if block_given?
      results = []
      last_x = last
      last_y = other.last
      each do |x|
        other.each do |y|
          r = yield(x, y, last_x, last_y)
          r.is_a?(Array) ? results.concat(r.flatten) : results << r
        end
      end
      return results
    end
    pairs = []
    each { |x| other.each { |y| pairs << [x, y] } }
    pairs
  end

  def serialize
    self
  end

  def to_a_pairs
    each_slice(2).to_a
  end

  def pairs_to_hash
    Hash[self]
  end

  def filter_map_2d
    results = []
    each_with_index do |row, y|
      row.each_with_index do |value, x|
        r = yield(x, y, value)
        results << r if r
      end
    end
    results
  end

  def map_2d
    results = []
    each_with_index do |row, y|
      row.each_with_index { |value, x| results << yield(y, x, value) }
    end
    results
  end

  def any_intersect_rect? other, tolerance = 0.1
    any? { |e| e.intersect_rect?(other, tolerance) }
  end

  def sample
    return nil if empty?
    self[Kernel.rand(length)]
  end

  def rest
    self[1..-1]
  end

  def + other
    return __original_add__(other) if other.is_a? Array
    return __original_add__(other.to_a) if other.is_a? Enumerable
    raise_with_caller "* ERROR:\n#{other.class} doesn't look like an Array.\n\n#{other}\n\n" \
                      "Attempted to invoke :+ against something that doesn't look like an Array " \
                      "(it's a(n) #{other.class}). Did you mean to use << instead of :+? The :<< function adds " \
                      "a single item, while the :+ function adds multiple items and expects an Array.\n\n"
  end

  def include_any? *items
    items.any? { |i| include? i }
  end

  def map_with_index *opts, &block
    return map.with_index(*opts) unless block
    results = []
    each_with_index { |e, i| results << block.call(e, i) }
    results
  end

  def copy
    map do |e|
      (e.is_a?(Array) || e.is_a?(Hash)) ? e.copy : e
    end
  end

  def second
    at 1
  end

  def third
    at 2
  end

  def sum &blk
    total = 0
    count = length
    i = 0
    while i < count
      total += blk ? blk.call(self[i]) : self[i]
      i += 1
    end
    total
  end
end
