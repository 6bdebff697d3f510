# Hash conveniences: primitive markers, rect edges and shifts, merges that accept entities, deep
# copies and the multi-line pretty format. Hash includes Loom::Geometry, so a rect Hash answers
# intersect_rect?, inside_rect? and the other instance methods on itself.
class Hash
  include Loom::Geometry
  include HashDeprecated if Object.const_defined?(:HashDeprecated)
  extend HashDeprecated if Object.const_defined?(:HashDeprecated)

  alias_method :__original_merge__, :merge unless method_defined?(:__original_merge__)
  alias_method :__original_merge__!, :merge! unless method_defined?(:__original_merge__!)
  alias_method :__original_to_hash__, :to_hash if method_defined?(:to_hash) && !method_defined?(:__original_to_hash__)

  def serialize
    self
  end

  def to_hash
    self
  end

  def as_hash
    self
  end

  def primitive_marker
    return self[:primitive_marker] if key? :primitive_marker
    return :label if key? :text
    return :sprite if key? :path
    return :solid if key? :x3
    return :line if key? :x2
    nil
  end

  def __marked_copy__ marker, opts
    copy = merge(primitive_marker: marker)
    opts ? copy.merge(opts) : copy
  end

  def __mark__ marker, opts
    self[:primitive_marker] = marker
    merge!(opts) if opts
    self
  end

  def to_label opts = nil; __marked_copy__ :label, opts; end
  def to_solid opts = nil; __marked_copy__ :solid, opts; end
  def to_border opts = nil; __marked_copy__ :border, opts; end
  def to_line opts = nil; __marked_copy__ :line, opts; end
  def to_sprite opts = nil; __marked_copy__ :sprite, opts; end

  def label! opts = nil; __mark__ :label, opts; end
  def solid! opts = nil; __mark__ :solid, opts; end
  def border! opts = nil; __mark__ :border, opts; end
  def line! opts = nil; __mark__ :line, opts; end
  def sprite! opts = nil; __mark__ :sprite, opts; end

  def rect
    return self[:rect] if key? :rect
    return self if key?(:w) || key?(:h)
    nil
  end

  def new_entity type, &block
    Loom::Entity.new_entity type, self, block
  end

  def new_entity_strict type, &block
    Loom::Entity.new_entity_strict type, self, block
  end

  def pretty_format char = " "
    Hash.pretty_format self, char
  end

  def self.__pretty_key__ key
    return ":#{key}" if key.is_a? Symbol
    return "\"#{key}\"" if key.is_a? String
    key.to_s
  end

  def self.__pretty_value__ value, char
    return ":#{value}" if value.is_a? Symbol
    return "\"#{value}\"" if value.is_a? String
    return "nil" if value.nil?
    return pretty_format(value, char) if value.is_a? Hash
    value.to_s
  end

  def self.__indent_continuation__ text, indent
    lines = text.split("\n", -1)
    return text if lines.length <= 1
    ([lines[0]] + lines[1..-1].map { |l| indent + l }).join("\n")
  end

  def self.pretty_format hash, char = " "
    pairs = hash.map do |key, value|
      key_text = __pretty_key__ key
      value_text = __indent_continuation__ __pretty_value__(value, char), char * (key_text.length + 4)
      "#{char * 2}#{key_text} => #{value_text}"
    end
    "{\n" + __indent_continuation__(pairs.join(",\n"), char * 2) + "\n}"
  end

  def left
    return self[:left] if key? :left
    self[:x]
  end

  def right
    return self[:right] if key? :right
    return nil if self[:x].nil? || self[:w].nil?
    self[:x] + self[:w]
  end

  def bottom
    return self[:bottom] if key? :bottom
    self[:y]
  end

  def top
    return self[:top] if key? :top
    return nil if self[:y].nil? || self[:h].nil?
    self[:y] + self[:h]
  end

  # Stand-ins until the native accessors take these names over at boot.
  def s; self[:s]; end
  def id; self[:id]; end
  def area; self[:area]; end
  def area= value; self[:area] = value; end
  def hypotenuse; self[:hypotenuse]; end
  def hypotenuse= value; self[:hypotenuse] = value; end

  def rect_shift_right dx
    shift_rect dx, 0
  end

  def rect_shift_up dy
    shift_rect 0, dy
  end

  def shift_rect dx, dy
    merge(x: (self[:x] || 0) + dx, y: (self[:y] || 0) + dy)
  end

  def associate hash = nil
    result = hash ? merge(hash) : dup
    block_given? ? yield(result) : result
  end

  def anchor_rect x_perc, y_perc
    merge(x: self[:x] - self[:w] * x_perc, y: self[:y] - self[:h] * y_perc)
  end

  def merge other = nil, &block
    return __original_merge__({}, &block) if other.nil?
    other = other.as_hash unless other.is_a? Hash
    __original_merge__ other, &block
  end

  def merge! other = nil, &block
    return self if other.nil?
    other = other.as_hash unless other.is_a? Hash
    __original_merge__! other, &block
  end

  def self.__copy_value__ value
    return value.copy if value.is_a?(Hash) || value.is_a?(Array)
    value
  end

  def copy
    result = {}
    each { |k, v| result[Hash.__copy_value__(k)] = Hash.__copy_value__(v) }
    result
  end

  def into other
    return other.merge(self) if other.is_a? Hash
    other << self
  end

  def << other
    merge! other
  end

  def >> other
    other.merge! self
    other
  end

  def to_sf
    result = {}
    each { |k, v| result[k] = v.to_sf }
    result.to_s.delete("\"")
  end

  def map_2d
    results = []
    each do |row, cols|
      next if cols.nil?
      cols.each { |col, value| results << yield(row, col, value) }
    end
    results
  end

  def each_2d
    each do |row, cols|
      next if cols.nil?
      cols.each { |col, value| yield row, col, value }
    end
    []
  end

  def clear!
    clear
  end
end
