# String conveniences: character editing, wrapping, indentation and label anchors.
class String
  include ValueType

  alias_method :__original_split__, :split unless method_defined?(:__original_split__)
  alias_method :__original_strip__, :strip unless method_defined?(:__original_strip__)

  def self.utf8_chars str
    chars = []
    i = 0
    n = str.bytesize
    while i < n
      lead = str.getbyte(i)
      size = if lead >= 240 then 4
             elsif lead >= 224 then 3
             elsif lead >= 192 then 2
             else 1
             end
      chars << str.byteslice(i, size)
      i += size
    end
    chars
  end

  def self.multibyte_text? text
    if respond_to?(:include_multibyte_char?)
      include_multibyte_char?(text)
    else
      text.bytes.any? { |b| b >= 0x80 }
    end
  end

  def self.wrapped_lines string, length
    text = string.to_s
    if multibyte_text?(text)
      __wrap_characters__ text, length
    else
      __wrap_words__ text, length
    end
  end

  def self.__wrap_words__ text, length
    out = []
    text.split("\n").each do |raw|
      line = raw.rstrip
      if line.length < length
        out << "#{line}\n"
        next
      end
      current = nil
      line.split(" ").each do |word|
        if current.nil?
          current = word
        elsif current.length + 1 + word.length <= length
          current = "#{current} #{word}"
        else
          out << "#{current}\n"
          current = word
        end
      end
      out << "#{current || ""}\n"
    end
    out
  end

  def self.__line_chars__ line
    line.bytes.any? { |b| b >= 0x80 } ? utf8_chars(line) : line.chars
  end

  # Lengths count characters; words longer than the line are laid out character by character.
  def self.__wrap_characters__ text, length
    out = []
    text.split("\n").each do |raw|
      line = raw.rstrip
      chars = __line_chars__(line)
      if chars.length <= length
        out << "#{line}\n"
        next
      end
      current = []
      words = line.include?(" ") ? line.split(" ") : [line]
      words.each do |word|
        word_chars = __line_chars__(word)
        if word_chars.length > length
          out << "#{current.join}\n" unless current.empty?
          current = []
          word_chars.each do |c|
            if current.length + 1 > length
              out << "#{current.join}\n"
              current = []
            end
            current << c
          end
        elsif current.empty?
          current = word_chars
        elsif current.length + 1 + word_chars.length <= length
          current = current + [" "] + word_chars
        else
          out << "#{current.join}\n"
          current = word_chars
        end
      end
      out << "#{current.join}\n"
    end
    out
  end

  def self.line_anchors n_or_strings
    if n_or_strings.is_a?(Array)
      anchors = line_anchors(n_or_strings.length)
      return n_or_strings.each_with_index.map { |s, i| [anchors[i], s] }
    end
    n = n_or_strings.to_i
    if n % 2 == 0
      half = n / 2
      (half.downto(1).map { |k| 1.0 - k }) + (1..half).map { |k| k.to_f }
    else
      half = (n - 1) / 2
      (half.downto(1).map { |k| 0.5 - k }) + [0.5] + (1..half).map { |k| 0.5 + k }
    end
  end

  def self.split s, *args
    s.split(*args)
  end

  def char_byte
    return nil if empty?
    self[0].getbyte(0)
  end

  def insert_character_at i, c
    list = chars
    list.insert(i, c)
    list.join
  end

  def excluding_character_at i
    list = chars
    list.delete_at(i)
    list.join
  end

  def excluding_last_character
    return "" if length <= 1
    self[0..-2]
  end

  def end_with_bang?
    end_with?("!")
  end

  def without_ending_bang
    end_with_bang? ? self[0..-2] : self
  end

  def wrapped_lines length
    String.wrapped_lines self, length
  end

  def wrap length
    wrapped_lines(length).join.rstrip
  end

  def multiline?
    include?("\n")
  end

  def indent_lines amount, char = " "
    prefix = char * amount
    split("\n").each_with_index.map { |l, i| i == 0 ? l : "#{prefix}#{l}" }.join("\n")
  end

  def quote
    "\"#{self}\""
  end

  def trim;    strip;    end
  def trim!;   strip!;   end
  def ltrim;   lstrip;   end
  def ltrim!;  lstrip!;  end
  def rtrim;   rstrip;   end
  def rtrim!;  rstrip!;  end

  def serialize
    self
  end

  def strip
    __original_strip__.dup
  end

  def indent count, indent_char: "  ", pad_line_with_space: false
    count = 0 if count < 0
    prefix = indent_char * count
    prefix += " " if pad_line_with_space
    split("\n").map { |l| "#{prefix}#{l}" }.join("\n")
  end

  def ljust count, padstr = " "
    return self if length >= count
    self + padstr * (count - length)
  end

  def rjust count, padstr = " "
    return self if length >= count
    padstr * (count - length) + self
  end
end
