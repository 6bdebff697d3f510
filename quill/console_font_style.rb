# The console's colours and the font it measures and draws its lines with.
module Loom
  class Console
    class Color
      def initialize r, g = nil, b = nil, a = 255
        values = r.is_a?(Array) ? r : [r, g, b, a]
        values = values + [255] if values.length == 3
        @values = values.map { |v| v.to_i }
      end

      def [] i
        @values[i]
      end

      def r; @values[0]; end
      def g; @values[1]; end
      def b; @values[2]; end
      def a; @values[3]; end

      def mult_alpha m
        Color.new(@values[0], @values[1], @values[2], (@values[3] * m).to_i)
      end

      def to_a
        @values.dup
      end

      def to_h
        { r: @values[0], g: @values[1], b: @values[2], a: @values[3] }
      end

      def to_s
        "Loom::Console::Color #{to_h}"
      end

      alias_method :inspect, :to_s

      # A colour given as [r, g, b], [r, g, b, a] or {r:, g:, b:, a:}.
      def self.parse value
        values = case value
                 when Color then value.to_a
                 when Hash then [value[:r], value[:g], value[:b], value[:a] || 255]
                 when Array then value
                 end
        valid = values && (values.length == 3 || values.length == 4) && values.all? { |v| v.is_a?(Numeric) }
        unless valid
          raise ArgumentError, "* ERROR: Invalid argument #{value.inspect}. A colour is given as one of:\n" \
                               "  [255, 0, 0]\n  [255, 0, 0, 255]\n  { r: 255, g: 0, b: 0, a: 255 }\n"
        end
        Color.new(values)
      end
    end

    class FontStyle
      attr_reader :font, :size_enum, :line_height

      def initialize font:, size_enum:, line_height:
        @font = font
        @size_enum = size_enum
        @line_height = line_height
      end

      def letter_size
        @letter_size ||= begin
          w, h = $loom ? $loom.calcstringbox("W", @size_enum, @font) : [9, 18]
          w = 9 if w.nil? || w <= 0
          h = 18 if h.nil? || h <= 0
          [w, h]
        end
      end

      def line_height_px
        @line_height_px ||= letter_size[1] * @line_height
      end

      # The drawn width of a text in this font (estimated from "W" without the runtime).
      def text_width text
        return text.length * letter_size[0] unless $loom
        $loom.calcstringbox(text, @size_enum, @font)[0]
      end

      def label x:, y:, text:, color:, alignment_enum: 0
        c = color.is_a?(Color) ? color : Color.parse(color)
        { x: x, y: y + line_height_px, text: text, font: @font, size_enum: @size_enum,
          alignment_enum: alignment_enum, r: c.r, g: c.g, b: c.b, a: c.a, primitive_marker: :label }
      end
    end
  end
end
