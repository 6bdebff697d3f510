# Array primitives: a plain Array such as [x, y, w, h, path] becomes a sprite, solid, label, line
# or border the first time it is used as one. Marking extends that one Array with the modules of
# its kind, so it answers x, y, w, h, path, ... from its elements; every Array answers the
# conversion methods below, which mark it and ask again.
module Loom
  module Primitive
    CONTRACTS = {
      solid: [:x, :y, :w, :h, :r, :g, :b, :a],
      sprite: [:x, :y, :w, :h, :path],
      screenshot: [:x, :y, :w, :h, :path],
      label: [:x, :y, :text],
      line: [:x, :y, :x2, :y2],
      border: [:x, :y, :w, :h, :r, :g, :b, :a]
    }

    # The methods a primitive of a kind must answer, as shown in conversion errors.
    def self.primitive_contract_help name
      methods = CONTRACTS[name.to_s.to_sym]
      return "" unless methods
      "** #{name} primitive\n" \
      "- ~primitive_marker~ returning ~:#{name}~\n" +
        methods.map { |m| "- ~#{m}~" }.join("\n") + "\n"
    end

    def self.hierarchy_text o
      o.respond_to?(:better_class_hierarchy_information) ? o.better_class_hierarchy_information.to_s : o.class.to_s
    end

    def self.resolved? o
      return true if o.is_a?(Hash) || o.is_a?(Struct)
      return true if o.is_a?(Loom::OpenEntity)
      return true if o.respond_to?(:draw_override)
      marker = o.respond_to?(:primitive_marker) ? o.primitive_marker : nil
      !marker.nil? && marker != :pending
    end

    def self.has_marker? o
      o.respond_to?(:primitive_marker) && !o.primitive_marker.nil?
    end

    module Common
      def primitive_marker
        :pending
      end

      def merge *args
        h = to_hash
        args.each { |a| h = h.merge(a) }
        marker = primitive_marker
        h[:primitive_marker] = marker unless marker == :pending
        h
      end
    end

    module Point
      include Loom::Geometry

      def x; self[0]; end
      def x= v; self[0] = v; end
      def x1; self[0]; end
      def x1= v; self[0] = v; end
      def y; self[1]; end
      def y= v; self[1] = v; end
      def y1; self[1]; end
      def y1= v; self[1] = v; end
      def z; 0; end
      def z= v; end
      def z1; 0; end
      def z1= v; end
      def w; self[2] || 0; end
      def h; self[3] || 0; end
      def right; x + w; end
      def left; x; end
      def top; y + h; end
      def bottom; y; end

      def point
        self[0..1]
      end

      def to_hash
        { x: x, y: y, z: 0, w: 0, h: 0, primitive_marker: :point }
      end

      def associate hash = nil
        result = hash ? to_hash.merge(hash) : to_hash
        yield result if block_given?
        result
      end
    end

    module RectDeprecated
      def w_half
        raise "rect.w_half has been deprecated. Use rect.w.half instead."
      end

      def width_half
        raise "rect.width_half has been deprecated. Use rect.w.half instead."
      end

      def h_half
        raise "rect.h_half has been deprecated. Use rect.h.half instead."
      end

      def height_half
        raise "rect.height_half has been deprecated. Use rect.h.half instead."
      end
    end

    module Rect
      include RectDeprecated

      def w; self[2] || 0; end
      def w= v; self[2] = v; end
      def h; self[3] || 0; end
      def h= v; self[3] = v; end
      def width; w; end
      def height; h; end
      def right; x + w; end
      def x2; x + w; end
      def top; y + h; end
      def y2; y + h; end

      def rect
        self[0..3].mark_as_rect!
      end

      def rect_shift_right v
        [x + v, y, w, h] + (self[4..-1] || [])
      end

      def rect_shift_up v
        [x, y + v, w, h] + (self[4..-1] || [])
      end

      def rect_shift_left v
        rect_shift_right(-v)
      end

      def rect_shift_down v
        rect_shift_up(-v)
      end

      def rect_shift right, up
        [x + right, y + up, w, h] + (self[4..-1] || [])
      end

      def shift_rect right, up
        rect_shift right, up
      end

      def to_hash
        { x: x, y: y, w: w, h: h, primitive_marker: :rect }
      end
    end

    # Colour of solids, borders and lines; an Array whose element 4 is a String looks like a
    # sprite, whose elements 4 to 7 are no colour.
    module Color
      def __sprite_like__
        self[4].is_a?(String)
      end

      def r; __sprite_like__ ? 0 : self[4]; end
      def r= v; self[4] = v; end
      def g; __sprite_like__ ? 0 : self[5]; end
      def g= v; self[5] = v; end
      def b; __sprite_like__ ? 0 : self[6]; end
      def b= v; self[6] = v; end
      def a; __sprite_like__ ? 255 : self[7]; end
      def a= v; self[7] = v; end
    end

    # The elements a solid and a border keep after their colour.
    module RectFill
      def blendmode_enum; self[8]; end
      def blendmode_enum= v; self[8] = v; end
      def anchor_x; self[9]; end
      def anchor_x= v; self[9] = v; end
      def anchor_y; self[10]; end
      def anchor_y= v; self[10] = v; end
    end

    module Solid
      include RectFill

      def primitive_marker; :solid; end
    end

    module Border
      include RectFill

      def primitive_marker; :border; end
    end

    module Label
      NO_ENUMS_ERROR = "* ERROR:\nIt doesn't look like this label is structured in such a way that allows for text_size.\n\n"

      def primitive_marker; :label; end

      # [x, y, text, size_enum, alignment_enum, r, g, b, a, ...] or [x, y, text, r, g, b, a].
      def __label_defines_enums__
        n = length
        n == 4 || n == 5 || n >= 8
      end

      def text; self[2]; end
      def text= v; self[2] = v; end

      def size_enum
        __label_defines_enums__ ? self[3] : 0
      end

      def size_enum= v
        raise NO_ENUMS_ERROR unless __label_defines_enums__
        self[3] = v
      end

      def alignment_enum
        __label_defines_enums__ ? self[4] : 0
      end

      def alignment_enum= v
        raise NO_ENUMS_ERROR unless __label_defines_enums__
        self[4] = v
      end

      def __label_color_index__ k
        (__label_defines_enums__ ? 5 : 3) + k
      end

      def r; self[__label_color_index__(0)]; end
      def r= v; self[__label_color_index__(0)] = v; end
      def g; self[__label_color_index__(1)]; end
      def g= v; self[__label_color_index__(1)] = v; end
      def b; self[__label_color_index__(2)]; end
      def b= v; self[__label_color_index__(2)] = v; end
      def a; self[__label_color_index__(3)]; end
      def a= v; self[__label_color_index__(3)] = v; end
      def font; self[9]; end
      def font= v; self[9] = v; end
      def vertical_alignment_enum; self[10]; end
      def vertical_alignment_enum= v; self[10] = v; end
      def blendmode_enum; self[11]; end
      def blendmode_enum= v; self[11] = v; end
      def anchor_x; self[12]; end
      def anchor_x= v; self[12] = v; end
      def anchor_y; self[13]; end
      def anchor_y= v; self[13] = v; end
    end

    module Line
      def primitive_marker; :line; end
      def x; self[0]; end
      def x= v; self[0] = v; end
      def y; self[1]; end
      def y= v; self[1] = v; end
      def x2; self[2]; end
      def x2= v; self[2] = v; end
      def y2; self[3]; end
      def y2= v; self[3] = v; end
      def w; nil; end
      def h; nil; end
      def blendmode_enum; self[8]; end
      def blendmode_enum= v; self[8] = v; end

      def to_hash
        { x: x, y: y, x2: x2, y2: y2, z: z, r: r, g: g, b: b, a: a, primitive_marker: :line,
          blendmode_enum: blendmode_enum }
      end
    end

    module Sprite
      FIELDS = [:path, :angle, :a, :r, :g, :b, :tile_x, :tile_y, :tile_w, :tile_h, :flip_horizontally,
                :flip_vertically, :angle_anchor_x, :angle_anchor_y, :source_x, :source_y, :source_w,
                :source_h, :blendmode_enum, :anchor_x, :anchor_y]

      def primitive_marker; :sprite; end

      FIELDS.each_with_index do |name, i|
        index = i + 4
        define_method(name) { self[index] }
        define_method("#{name}=") { |v| self[index] = v }
      end

      def angle_x; 0; end
      def angle_x= v; end
      def angle_y; 0; end
      def angle_y= v; end
    end

    TRIANGLE_EXAMPLE = "#+begin_src\n  args.outputs.sprites << {\n    x: 0, y: 0,\n    x2: 100, y2: 0,\n" \
                       "    x3: 50, y3: 100,\n    r: 255, g: 0, b: 0,\n    path: :solid,\n" \
                       "    source_x: 0, source_y: 0, source_x2: 80, source_y2: 0, source_x3: 40, source_y3: 80\n" \
                       "  }\n#+end_src\n"

    module Triangle
      def primitive_marker; :triangle; end

      def self.error name
        "* ERROR: ~Array##{name}~ is not supported, use a ~Hash~.\n" \
        "~Arrays~ do not support the ability to be interacted with as if it were a triangle. Use a ~Hash~ instead.\n\n" +
          TRIANGLE_EXAMPLE
      end

      [:x, :x1, :y, :y1, :x2, :y2, :x3, :y3, :r, :g, :b, :a, :path, :blendmode_enum,
       :source_x, :source_y, :source_x2, :source_y2, :source_x3, :source_y3].each do |name|
        define_method(name) { raise Triangle.error(name) }
        define_method("#{name}=") { |_v| raise Triangle.error("#{name}=") }
      end

      def to_hash
        raise Triangle.error(:to_hash)
      end
    end

    MARK_ORDER = {
      mark_as_point!: [Point],
      mark_as_rect!: [Point, Rect],
      mark_as_solid!: [Solid, Color, Point, Rect],
      mark_as_border!: [Border, Color, Point, Rect],
      mark_as_sprite!: [Sprite, Point, Rect],
      mark_as_label!: [Label, Point],
      mark_as_line!: [Point, Line, Color],
      mark_as_triangle!: [Triangle]
    }

    KIND_MARK_METHODS = {
      sprite: :mark_as_sprite!, rect: :mark_as_rect!, point: :mark_as_point!, label: :mark_as_label!,
      line: :mark_as_line!, triangle: :mark_as_triangle!, solid: :mark_as_solid!, border: :mark_as_border!
    }

    CONVERSIONS = {
      sprite: [:path, :path=, :angle, :angle=, :angle_x, :angle_x=, :angle_y, :angle_y=],
      rect: [:inside_rect?, :intersects_rect?, :intersect_rect?, :rect, :scale_rect, :scale_rect_extended,
             :center_inside_rect, :right, :top, :w_half, :width_half, :h_half, :height_half, :shift_rect,
             :rect_shift, :rect_shift_right, :rect_shift_left, :rect_shift_up, :rect_shift_down, :w, :w=,
             :width, :h, :h=, :height, :anchor_rect],
      point: [:point, :left, :bottom, :x, :x=, :y, :y=, :z, :z=, :angle_given_point, :angle_to, :angle_from],
      label: [:text, :text=],
      line: [:x1, :x1=, :x2, :y2, :y1, :y1=],
      triangle: [:x3, :x3=, :y3, :y3=, :source_x2, :source_x2=, :source_y2, :source_y2=, :source_x3,
                 :source_x3=, :source_y3, :source_y3=]
    }

    AMBIGUOUS_KINDS = [:solid, :label, :sprite, :line, :border]

    FROZEN_ERROR = "* ERROR:\nThe primitive function ~%s~ was invoked on array %s, which\nrequired the invocation of ~%s~ " \
                   "(this function dynamically\nadds the ~%s~ helper function). This invocation failed because\n" \
                   "the array is frozen (at some point before this exception, ~Array#freeze~\nwas invoked on this " \
                   "~Array~ instance).\n\nHere's how you can resolve this issue:\n\n- Call ~%s~ before freezing " \
                   "the array.\n\nOR\n\n- Convert the array to a ~Hash~ (primitive functions are not dynamically\n" \
                   "  added to ~Hash~ and can safely be frozen).\n"

    # Included into Array: the methods that turn any Array into a primitive of a kind.
    module ConversionCapabilities
      def mark_as_common!
        if $disable_array_primitives
          raise "* ERROR: Usage of array primitives has been disallowed.\n" \
                "Setting ~args.state = {}~ within ~boot~ disabled the ability to create\n" \
                "array primitives (in addition to disabling nil punning/OpenEntity). Convert\n" \
                "the following to a Hash or class-based primitive:\n#{self}\n"
        end
        return self if is_a?(Common)
        __warn_array_primitive__ if $warn_array_primitives
        if any? { |e| e.is_a?(Hash) }
          log_once :array_primitive_contains_hashes,
                   "* IMPORTANT: Array primitive that contains hashes was detected.\n" \
                   "This can cause performance issues. Please consider changing this primitive\n" \
                   "to a Hash in its entirety.\n** Backtrace:\n#{caller.join("\n")}\n\n" \
                   "NOTE: You can put ~$loom.warn_array_primitives!~ at the bottom of =app/main.rb=\n" \
                   "to perform a full audit of your codebase.\n"
          replace(map { |e| e.is_a?(Hash) ? e.values : e })
        end
        flatten!
        extend Common
        self
      end

      def __warn_array_primitive__
        lines = caller
        first = lines[0].to_s
        $warn_array_primitives_caller_lookup ||= {}
        return if $warn_array_primitives_caller_lookup[first]
        $warn_array_primitives_caller_lookup[first] = true
        puts "* ARRAY PRIMITIVE DETECTED AT:\n#{lines.join("\n")}"
      end

      MARK_ORDER.each do |mark_method, modules|
        define_method(mark_method) do
          mark_as_common!
          modules.each { |m| extend m unless is_a?(m) }
          self
        end
      end

      def __mark_for_conversion__ name, mark_method
        if frozen?
          raise format(FROZEN_ERROR, name, self, mark_method, name, mark_method)
        end
        send mark_method
      end

      CONVERSIONS.each do |kind, names|
        mark_method = KIND_MARK_METHODS[kind]
        names.each do |name|
          define_method(name) do |*args, &block|
            __mark_for_conversion__ name, mark_method
            # The modules of the kind answer from now on; should none of them, stop here
            # instead of asking again forever.
            if singleton_class.instance_method(name).owner == ConversionCapabilities
              raise NoMethodError.new("undefined method '#{name}' for #{self}", name)
            end
            send(name, *args, &block)
          end
        end
      end

      [:solid, :sprite, :label, :line, :border, :point].each do |kind|
        mark_method = KIND_MARK_METHODS[kind]
        define_method(kind) do
          __mark_for_conversion__ kind, mark_method
          self
        end
      end

      def __ambiguous__ m, extra_kinds = []
        kinds = AMBIGUOUS_KINDS + extra_kinds
        "* ERROR:\nThe invocation of :#{m} is ambiguous on #{self} #{Primitive.hierarchy_text(self)}.\n\n" \
        "You need first tell me what kind of primitive you're trying to create:\n\n" +
          kinds.map { |k| "self.#{k}.#{m}\n" }.join + "\n"
      end

      def a
        raise __ambiguous__(:a)
      end

      def a= _v
        raise __ambiguous__(:a=)
      end

      def to_hash
        raise __ambiguous__(:to_hash, [:rect, :point])
      end

      def associate *_args
        raise __ambiguous__(:associate)
      end

      def __convert_in_place__ mark_method, marker
        copy = dup
        clear
        outputs_add_dwim copy, mark_method, marker
        self
      end

      def sprites; __convert_in_place__ :mark_as_sprite!, :sprite; end
      def solids; __convert_in_place__ :mark_as_solid!, :solid; end
      def labels; __convert_in_place__ :mark_as_label!, :label; end
      def borders; __convert_in_place__ :mark_as_border!, :border; end
      def lines; __convert_in_place__ :mark_as_line!, :line; end

      def __mark_expecting__ o, mark_method, marker
        o.send mark_method unless Primitive.resolved?(o)
        raise "Primitive conversion failed.\n" unless o.primitive_marker == marker
        o
      end

      # Pushes os into self in the shape the scene builder walks: primitives as they are, Array
      # primitives marked as the kind, nested collections one element per primitive.
      def outputs_add_dwim os, mark_method, marker
        return if os.nil? || os.is_a?(ValueType)
        return if os.is_a?(Array) && os.empty?
        unless os.is_a?(Array) || os.is_a?(Hash) || os.is_a?(Struct) || !os.is_a?(Enumerable)
          os = os.to_a
          return if os.empty?
        end
        return push(os) if Primitive.resolved?(os)
        return push(os) unless os.is_a?(Enumerable)

        if os.all? { |o| Primitive.has_marker?(o) }
          os.each { |o| push __mark_expecting__(o, mark_method, marker) }
          return
        end

        second = os[1]
        if os.any? { |o| o.is_a?(ValueType) } ||
           (second.is_a?(Array) && second.length == 3 && second.all? { |v| v.is_a?(Numeric) })
          return push(__mark_expecting__(os, mark_method, marker))
        end

        os.each { |o| outputs_add_dwim o, mark_method, marker }
        nil
      rescue Exception => e
        raise e.class, "* ERROR:\nArray##{marker}s\nFailed to convert #{Primitive.hierarchy_text(os)} to a primitive.\n\n" \
                       "A primitive must respond to :primitive_marker, and then subsequently\n" \
                       "respond to  ALL the methods required for that specific marker:\n\n" \
                       "#{Primitive.primitive_contract_help(marker)}\n\n#{e.message}\n"
      end

      # The mark method of outputs.primitives, debug and reserved: those collections do not guess.
      def mark_assert!
        marker = primitive_marker
        return self if !marker.nil? && marker != :pending
        console = $loom && $loom.respond_to?(:console) ? $loom.console : nil
        console.set_command_silent "$loom.search_source \"outputs.primitives <<\"" if console.respond_to?(:set_command_silent)
        kinds = [".solid", ".label", ".sprite", ".line", ".border"]
        if first.is_a?(Symbol)
          rest = self[1..-1]
          raise "* ERROR:\nCannot add #{self} to outputs.(primitives|debug|reserved).\n\n" \
                "The symbol marker has been deprecated. You need to remove the symbol and instead do the following:\n\n" +
                kinds.map { |k| "#{rest}#{k}\n" }.join + "\n"
        end
        raise "* ERROR:\nCannot add #{self} to outputs.(primitives|debug|reserved).\n\n" \
              "Auto-guessing the primitive has been deprecated. You need to mark #{self} explicitly as a primitive. " \
              "To do so, do one of the following:\n\n" + kinds.map { |k| "#{self}#{k}\n" }.join + "\n"
      end
    end
  end
end

module ArrayDeprecated
  def any_intersects_rect? *_args
    raise "* ERROR:\n~Array#any_intersects_rect?~ (with an \"s\") has been removed.\n" \
          "Use ~Array#any_intersect_rect?~ instead (remove the \"s\").\n\n"
  end

  def value *args
    log_once :array_value_deprecated, "* WARNING:\n~Array#value~ has been deprecated. Use ~Array#at~.\n"
    at(*args)
  end

  [:triangle!, :solid!, :sprite!, :label!, :line!, :border!].each do |name|
    define_method(name) do |*_args|
      raise "\n* INFO: ~Array##{name}~ isn't supported.\n" \
            "~Array~ does not support the new ~#{name}~ function. You'll need to convert this array to a ~Hash~ first.\n" \
            "For example:\n\n#+begin_src\n  # instead of\n  [10, 10, 100, 100].#{name}\n" \
            "  # do\n  { x: 10, y: 10, w: 100, h: 100 }.#{name}\n#+end_src\n"
    end
  end
end

module HashDeprecated
  [:border, :solid, :label, :line, :sprite].each do |name|
    define_method(name) do
      return self[name] if key?(name)
      log_once "consider_#{name}!".to_sym,
               "* WARNING: ~Hash##{name}~ is deprecated becuase it's poorly named. Use ~Hash##{name}!~ instead.\n" \
               "#{caller.join("\n")}\n"
      self[:primitive_marker] = name
      self
    end
  end
end

class Array
  include Loom::Primitive::ConversionCapabilities
  include ArrayDeprecated
end

class Hash
  include HashDeprecated
end
