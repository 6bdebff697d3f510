# Keyboard state. A key's value is the tick at which it went down, became held or went up, or
# nil/false when it did not; SDL key codes are translated into key names by the tables below.
module Loom
  # Signs and angle of whatever directional_vector the includer answers: 0 (nil for the angle)
  # without a vector.
  module DirectionalSigns
    def left_right; DirectionalVectorMath.vector_x(directional_vector); end
    def up_down;    DirectionalVectorMath.vector_y(directional_vector); end

    def directional_angle
      return nil unless directional_vector
      DirectionalVectorMath.angle(left_right, up_down)
    end
  end

  # The direction of four pressed-or-not inputs, shared by the keyboard, its key sets, the
  # controllers and the directional mixin. Both opposite keys pressed keep the previous sign.
  module DirectionalVectorMath
    include DirectionalSigns

    DIAGONAL = Math.cos(Math::PI / 4)

    def self.sign n
      return 0 if n.nil?
      n > 0 ? 1 : (n < 0 ? -1 : 0)
    end

    def self.vector l, r, u, d, last_lr = 0, last_ud = 0
      lr = if l && r && last_lr != 0 then last_lr
           elsif l then -1
           elsif r then 1
           else 0
           end
      ud = if u && d && last_ud != 0 then last_ud
           elsif u then 1
           elsif d then -1
           else 0
           end
      return nil if lr == 0 && ud == 0
      return { x: DIAGONAL * sign(lr), y: DIAGONAL * sign(ud) } if lr.abs == ud.abs
      { x: lr, y: ud }
    end

    def self.vector_x v
      v ? sign(v[:x]) : 0
    end

    def self.vector_y v
      v ? sign(v[:y]) : 0
    end

    def self.angle lr, ud
      Math.atan2(ud, lr) * 180.0 / Math::PI
    end

    def __directional_vector__ l, r, u, d, last_lr = 0, last_ud = 0
      DirectionalVectorMath.vector l, r, u, d, last_lr, last_ud
    end

    # The same, with both opposite inputs keeping the signs of the remembered vector last.
    def __directional_vector_with_last__ l, r, u, d, last
      __directional_vector__ l, r, u, d, DirectionalVectorMath.vector_x(last), DirectionalVectorMath.vector_y(last)
    end

    def last_left_right; DirectionalVectorMath.vector_x(@last_directional_vector); end
    def last_up_down;    DirectionalVectorMath.vector_y(@last_directional_vector); end
  end

  # Questions about one key of the includer's key_down, key_held and key_up sets.
  module KeyStateQueries
    def key_down? key; @key_down.send(key); end
    def key_up? key;   @key_up.send(key);   end
    def key_held? key; @key_held.send(key); end

    def key_down_or_held? key
      key_down?(key) || key_held?(key)
    end
  end

  # The arrow-only and W/A/S/D-only directions of the keyboard and of its key sets, each with
  # its own history.
  module KeyboardDirections
    def directional_vector_arrow
      __directional_vector_with_last__ left_arrow, right_arrow, up_arrow, down_arrow, @last_directional_vector_arrow
    end

    def directional_vector_wasd
      __directional_vector_with_last__ a_scancode, d_scancode, w_scancode, s_scancode, @last_directional_vector_wasd
    end

    def left_right_arrow; DirectionalVectorMath.vector_x(directional_vector_arrow); end
    def up_down_arrow;    DirectionalVectorMath.vector_y(directional_vector_arrow); end
    def left_right_wasd;  DirectionalVectorMath.vector_x(directional_vector_wasd);  end
    def up_down_wasd;     DirectionalVectorMath.vector_y(directional_vector_wasd);  end

    def last_left_right_arrow; DirectionalVectorMath.vector_x(@last_directional_vector_arrow); end
    def last_up_down_arrow;    DirectionalVectorMath.vector_y(@last_directional_vector_arrow); end
    def last_left_right_wasd;  DirectionalVectorMath.vector_x(@last_directional_vector_wasd);  end
    def last_up_down_wasd;     DirectionalVectorMath.vector_y(@last_directional_vector_wasd);  end
  end

  class KeyboardKeys
    include DirectionalVectorMath
    include KeyboardDirections
    include SerializedText

    CHARACTER_NAMES = [:tilde, :underscore, :double_quotation_mark, :exclamation_point, :at, :hash, :dollar,
                       :percent, :caret, :ampersand, :asterisk, :open_round_brace, :close_round_brace,
                       :open_curly_brace, :close_curly_brace, :colon, :plus, :pipe, :question_mark, :less_than,
                       :greater_than, :section, :ordinal_indicator, :superscript_two]

    DIGIT_NAMES = [:zero, :one, :two, :three, :four, :five, :six, :seven, :eight, :nine]
    LETTER_NAMES = ("a".."z").map(&:to_sym)

    KEY_NAMES = DIGIT_NAMES + [:backspace, :delete, :escape, :enter, :tab, :open_square_brace, :close_square_brace,
                               :semicolon, :equal, :hyphen, :space, :single_quotation_mark, :backtick, :period,
                               :comma] + LETTER_NAMES + [:forward_slash, :back_slash]

    FUNCTION_NAMES = [:caps_lock, :f1, :f2, :f3, :f4, :f5, :f6, :f7, :f8, :f9, :f10, :f11, :f12, :print_screen,
                      :scroll_lock, :pause, :insert, :home, :page_up, :end, :page_down, :left_arrow, :right_arrow,
                      :up_arrow, :down_arrow]

    KEYPAD_NAMES = [:num_lock, :kp_divide, :kp_multiply, :kp_minus, :kp_plus, :kp_enter, :kp_one, :kp_two,
                    :kp_three, :kp_four, :kp_five, :kp_six, :kp_seven, :kp_eight, :kp_nine, :kp_zero, :kp_period,
                    :kp_equals]

    MODIFIER_NAMES = [:shift, :control, :alt, :meta, :shift_left, :shift_right, :control_left, :control_right,
                      :alt_left, :alt_right, :meta_left, :meta_right]

    APPLICATION_NAMES = [:ac_search, :ac_home, :ac_back, :ac_forward, :ac_stop, :ac_refresh, :ac_bookmarks]

    # backtick_scancode: the key left of 1 on every layout (SDL scancode 53), whatever it types.
    SCANCODE_NAMES = [:w_scancode, :a_scancode, :s_scancode, :d_scancode, :backtick_scancode]

    NAMES = (CHARACTER_NAMES + KEY_NAMES + FUNCTION_NAMES + KEYPAD_NAMES + MODIFIER_NAMES + APPLICATION_NAMES +
             SCANCODE_NAMES).freeze

    ALIASES = {
      section_sign: :section, equal_sign: :equal, dollar_sign: :dollar, percent_sign: :percent,
      circumflex: :caret, less_than_sign: :less_than, greater_than_sign: :greater_than,
      left_shift: :shift_left, right_shift: :shift_right,
      option: :alt, option_left: :alt_left, left_alt: :alt_left, left_option: :alt_left,
      option_right: :alt_right, right_alt: :alt_right, right_option: :alt_right,
      command: :meta, command_left: :meta_left, left_meta: :meta_left, left_command: :meta_left,
      command_right: :meta_right, right_meta: :meta_right, right_command: :meta_right,
      ctrl: :control, left_control: :control_left, left_ctrl: :control_left,
      right_control: :control_right, right_ctrl: :control_right,
      minus: :hyphen, dash: :hyphen, pageup: :page_up, pagedown: :page_down, backslash: :back_slash,
      forwardslash: :forward_slash, capslock: :caps_lock, scrolllock: :scroll_lock, numlock: :num_lock,
      printscreen: :print_screen, break: :pause,
      left: :left_arrow, right: :right_arrow, up: :up_arrow, down: :down_arrow
    }.freeze

    # Instance variables that hold something other than a key.
    NOT_KEYS = [:@raw_key, :@keycodes, :@last_directional_vector, :@last_directional_vector_arrow,
                :@last_directional_vector_wasd, :@__all__].freeze

    SDL_SCANCODE_BASE = 1073741824

    SHIFTED_CHARS = {
      "`" => "~", "-" => "_", "'" => "\"", "1" => "!", "2" => "@", "3" => "#", "4" => "$", "5" => "%",
      "6" => "^", "7" => "&", "8" => "*", "9" => "(", "0" => ")", ";" => ":", "=" => "+", "[" => "{",
      "]" => "}", "\\" => "|", "/" => "?", "." => ">", "," => "<"
    }

    class << self
      attr_reader :aliases

      def char_to_method_hash
        return @char_to_method_hash if @char_to_method_hash
        h = {}
        ("A".."Z").each { |c| h[c] = [c.downcase.to_sym] }
        DIGIT_NAMES.each_with_index { |name, i| h[i.to_s] = [name] }
        {
          "!" => :exclamation_point, "\b" => :backspace, "\e" => :escape, "\r" => :enter, "\t" => :tab,
          "(" => :open_round_brace, ")" => :close_round_brace, "{" => :open_curly_brace, "}" => :close_curly_brace,
          "[" => :open_square_brace, "]" => :close_square_brace, ":" => :colon, ";" => :semicolon, "=" => :equal,
          "-" => :hyphen, " " => :space, "$" => :dollar, "\"" => :double_quotation_mark,
          "'" => :single_quotation_mark, "`" => :backtick, "~" => :tilde, "." => :period, "," => :comma,
          "|" => :pipe, "_" => :underscore, "#" => :hash, "+" => :plus, "@" => :at, "/" => :forward_slash,
          "\\" => :back_slash, "*" => :asterisk, "<" => :less_than, ">" => :greater_than, "^" => :caret,
          "&" => :ampersand, "²" => :superscript_two, "§" => :section, "?" => :question_mark, "%" => :percent,
          "º" => :ordinal_indicator
        }.each { |c, name| h[c] = [name] }
        h[127] = [:delete]
        scancodes = {
          57 => :caps_lock, 70 => :print_screen, 71 => :scroll_lock, 72 => :pause, 73 => :insert, 74 => :home,
          75 => :page_up, 77 => :end, 78 => :page_down, 79 => :right_arrow, 80 => :left_arrow,
          81 => :down_arrow, 82 => :up_arrow, 83 => :num_lock, 84 => :kp_divide, 85 => :kp_multiply,
          86 => :kp_minus, 87 => :kp_plus, 88 => :kp_enter, 98 => :kp_zero, 99 => :kp_period, 103 => :kp_equals
        }
        (1..12).each { |n| scancodes[57 + n] = :"f#{n}" }
        [:kp_one, :kp_two, :kp_three, :kp_four, :kp_five, :kp_six, :kp_seven, :kp_eight, :kp_nine]
          .each_with_index { |name, i| scancodes[89 + i] = name }
        APPLICATION_NAMES.each_with_index { |name, i| scancodes[268 + i] = name }
        scancodes.each { |sc, name| h[SDL_SCANCODE_BASE + sc] = [name] }
        [[:control_left, :control], [:shift_left, :shift], [:alt_left, :alt], [:meta_left, :meta],
         [:control_right, :control], [:shift_right, :shift], [:alt_right, :alt], [:meta_right, :meta]]
          .each_with_index { |names, i| h[SDL_SCANCODE_BASE + 224 + i] = names }
        @char_to_method_hash = h
      end

      def shift_char_to_char_hash
        @shift_char_to_char_hash ||= {
          tilde: :backtick, underscore: :hyphen, double_quotation_mark: :single_quotation_mark,
          exclamation_point: :one, at: :two, hash: :three, dollar: :four, percent: :five, caret: :six,
          ampersand: :seven, asterisk: :eight, open_round_brace: :nine, close_round_brace: :zero,
          open_curly_brace: :open_square_brace, close_curly_brace: :close_square_brace, colon: :semicolon,
          plus: :equal, pipe: :back_slash, question_mark: :forward_slash, less_than: :comma,
          greater_than: :period
        }
      end

      def char_to_shift_char_hash
        return @char_to_shift_char_hash if @char_to_shift_char_hash
        inverse = {}
        shift_char_to_char_hash.each { |shifted, plain| inverse[plain] = shifted }
        @char_to_shift_char_hash = inverse
      end

      def scancode_to_method_hash
        @scancode_to_method_hash ||= { 26 => :w_scancode, 4 => :a_scancode, 22 => :s_scancode, 7 => :d_scancode,
                                      53 => :backtick_scancode }
      end

      def method_to_key_hash
        return @method_to_key_hash if @method_to_key_hash
        h = {}
        char_to_method_hash.each do |key, names|
          entry = if key.is_a?(Integer)
                    { char_or_raw_key: key, raw_key: key, string_representation: "raw_key == #{key}" }
                  else
                    { char_or_raw_key: key, char: key, string_representation: "\"#{key}\"" }
                  end
          names.each { |name| h[name] ||= entry }
        end
        @method_to_key_hash = h
      end

      def canonical_name name
        name = name.to_sym
        @aliases[name] || name
      end

      def sdl_shift_key? raw_key
        sdl_lshift_key?(raw_key) || sdl_rshift_key?(raw_key)
      end

      def sdl_lshift_key? raw_key
        raw_key == 1073742049
      end

      def sdl_rshift_key? raw_key
        raw_key == 1073742053
      end

      def sdl_modifier_key? raw_key
        raw_key.is_a?(Integer) && raw_key >= 1073742048 && raw_key <= 1073742055
      end

      def sdl_modifier_key_methods modifier
        names = []
        [[1, :shift_left, :shift], [2, :shift_right, :shift], [256, :alt_left, :alt], [512, :alt_right, :alt],
         [1024, :meta_left, :meta], [2048, :meta_right, :meta], [64, :control_left, :control],
         [128, :control_right, :control]].each do |bit, side, both|
          next if modifier & bit == 0
          names << side
          names << both
        end
        names.uniq
      end

      MODIFIER_BITS = [1, 2, 64, 128, 256, 512, 1024, 2048].freeze
      # SDL's modifier keys from left control (scancode 224) on, and the bit each sets.
      MODIFIER_KEY_BITS = [64, 1, 256, 1024, 128, 2, 512, 2048].freeze

      # The shift, control, alt and meta bits set in a modifier mask; nil when none is.
      def modifier_bits modifier
        bits = MODIFIER_BITS.select { |bit| modifier & bit != 0 }
        bits.empty? ? nil : bits
      end

      # The modifier bit a modifier key sets; nil for any other key.
      def modifier_key_bit raw_key
        return nil unless sdl_modifier_key?(raw_key)
        MODIFIER_KEY_BITS[raw_key - 1073742048]
      end

      def modifier_shift? modifier; modifier & 3 != 0;    end
      def modifier_ctrl? modifier;  modifier & 192 != 0;  end
      def modifier_alt? modifier;   modifier & 768 != 0;  end
      def modifier_meta? modifier;  modifier & 3072 != 0; end

      # The character of a printable key's code (its Unicode code point) as UTF-8: "ö" for 246
      # on a German keyboard, never a lone Latin-1 byte.
      def utf_8_char raw_key
        return raw_key.chr if raw_key < 0x80
        bytes = if raw_key < 0x800
                  [0xC0 | (raw_key >> 6), 0x80 | (raw_key & 0x3F)]
                elsif raw_key < 0x10000
                  [0xE0 | (raw_key >> 12), 0x80 | ((raw_key >> 6) & 0x3F), 0x80 | (raw_key & 0x3F)]
                else
                  [0xF0 | (raw_key >> 18), 0x80 | ((raw_key >> 12) & 0x3F), 0x80 | ((raw_key >> 6) & 0x3F),
                   0x80 | (raw_key & 0x3F)]
                end
        bytes.map(&:chr).join
      end

      # Whether a key code is a character (a printable key's code point) rather than a key
      # known by its scancode.
      def char_key? raw_key
        raw_key.is_a?(Integer) && raw_key >= 1 && raw_key <= 0x10FFFF && !(raw_key >= 0xD800 && raw_key <= 0xDFFF)
      end

      def char_with_shift raw_key, modifier
        return nil unless char_key?(raw_key)
        return utf_8_char(raw_key) unless modifier_shift?(modifier) && raw_key < 0x80
        c = raw_key.chr
        return c.upcase if c >= "a" && c <= "z"
        SHIFTED_CHARS[c] || c
      end

      def char_to_method char, int = nil
        names = char_to_method_hash[char] || char_to_method_hash[int]
        return names.dup if names
        [char.to_s.to_sym]
      end

      def sdl_to_key raw_key, modifier
        return nil unless raw_key.is_a?(Integer)
        return nil unless (raw_key >= 0 && raw_key <= 255) || char_to_method_hash.key?(raw_key)
        names = char_to_method(char_with_shift(raw_key, modifier), raw_key)
        names << :alt if modifier_alt?(modifier)
        names << :meta if modifier_meta?(modifier)
        names << :control if modifier_ctrl?(modifier)
        names << :shift if modifier_shift?(modifier)
        names
      end
    end

    attr_accessor :raw_key, :keycodes, :last_directional_vector, :last_directional_vector_arrow,
                  :last_directional_vector_wasd

    (NAMES + [:char]).each do |name|
      ivar = :"@#{name}"
      define_method(name) { instance_variable_get(ivar) }
      define_method(:"#{name}=") do |value|
        @__all__ = nil
        instance_variable_set(ivar, value)
      end
    end

    @aliases = {}
    ALIASES.each do |alias_name, canonical|
      @aliases[alias_name] = canonical
      alias_method alias_name, canonical
      alias_method :"#{alias_name}=", :"#{canonical}="
    end

    def initialize
      @keycodes = {}
    end

    def __key_error__ raw_key, name
      "* ERROR:\n" \
      "Attempted to set the a key on the Quillmoss Loom's Keyboard data\n" \
      "structure, but the property isn't available for raw_key #{raw_key} #{name}.\n" \
      "\n" \
      "You should contact Quillmoss and tell them to associate the raw_key #{raw_key}\n" \
      "with a friendly property name (we are open to suggestions if you have any).\n" \
      "[Loom::KeyboardKeys#set, Loom::KeyboardKeys#char_to_method]\n" \
      "\n"
    end

    def set names, value = true
      names = [names] unless names.is_a?(Array)
      names.each do |name|
        next if name.nil? || name.to_s.empty?
        canonical = KeyboardKeys.canonical_name(name)
        begin
          send(:"#{canonical}=", value)
        rescue Exception
          raise __key_error__(@raw_key, name)
        end
      end
      @__all__ = nil
      nil
    end

    # A name ending in "!" is consumed: read, then cleared.
    def get names
      names = [names] unless names.is_a?(Array)
      names.map do |name|
        text = name.to_s
        consume = text.end_with?("!")
        base = consume ? text[0..-2] : text
        canonical = KeyboardKeys.canonical_name(base)
        value = send(canonical)
        clear_key canonical if consume
        [base.to_sym, value]
      end
    end

    def all
      @__all__ ||= instance_variables.reject { |iv| NOT_KEYS.include?(iv) }.map { |iv| iv.to_s[1..-1].to_sym }
    end

    def truthy_keys
      all.select { |name| name != :char && send(name) }
    end

    def __truthy_keys_including_raw_key_and_char__
      all.select { |name| send(name) }
    end

    def all? names
      names = [names] unless names.is_a?(Array)
      values = get(names.map { |n| n.to_s.end_with?("!") ? n.to_s[0..-2] : n })
      result = values.all? { |_, v| v }
      __consume__ names if result
      result
    end

    def any? names
      names = [names] unless names.is_a?(Array)
      values = get(names.map { |n| n.to_s.end_with?("!") ? n.to_s[0..-2] : n })
      result = values.any? { |_, v| v }
      __consume__ names if result
      result
    end

    def __consume__ names
      names.each do |n|
        text = n.to_s
        clear_key KeyboardKeys.canonical_name(text[0..-2]) if text.end_with?("!")
      end
    end

    def clear_key name
      send(:"#{KeyboardKeys.canonical_name(name)}=", false)
      @__all__ = nil
    end

    def clear
      __truthy_keys_including_raw_key_and_char__.each { |name| instance_variable_set(:"@#{name}", nil) }
      @keycodes = {}
      nil
    end

    def __key_name? name
      KeyboardKeys.key_name?(name)
    end

    # Whether a name is one of the keys a key set holds (an alias included).
    def self.key_name? name
      name = name.to_sym
      name == :char || NAME_SET.key?(name) || ALIASES.key?(name)
    end

    NAME_SET = {}
    NAMES.each { |name| NAME_SET[name] = true }

    # One line: the name asked for and the key names nearest to it (by spelling, else those
    # that begin with the same two letters).
    def __no_such_key_message__ m
      asked = m.to_s
      asked = asked[0..-2] if asked.end_with?("!")
      known = NAMES + ALIASES.keys
      nearest = Loom::NameSuggestions.nearest(asked, known, limit: 3)
      if nearest.empty? && asked.length >= 2
        nearest = known.map(&:to_s).select { |name| name[0, 2] == asked[0, 2] }.sort.first(5)
      end
      text = "* ERROR: There is no key on the keyboard called :#{m}."
      return "#{text} The key names are listed by ~Loom::Inputs.docs_class~." if nearest.empty?
      "#{text} Did you mean #{Loom::NameSuggestions.phrase(nearest.map { |name| ":#{name}" })}?"
    end

    def method_missing m, *args, &block
      text = m.to_s
      consume = text.end_with?("!")
      base = consume ? text[0..-2] : text
      raise __no_such_key_message__(m) unless args.empty? && consume && __key_name?(base) && respond_to?(base)
      begin
        define_singleton_method(m) do
          value = send(base)
          send(:"#{base}=", nil) if consume
          value
        end
      rescue Exception => e
        log_important "* ERROR: The key reader #{m} could not be defined: #{e}"
        raise __no_such_key_message__(m)
      end
      send(m)
    end

    def respond_to_missing? m, include_private = false
      text = m.to_s
      text.end_with?("!") && __key_name?(text[0..-2])
    end

    def directional_vector
      __directional_vector_with_last__ left_arrow || a_scancode, right_arrow || d_scancode,
                                       up_arrow || w_scancode, down_arrow || s_scancode, @last_directional_vector
    end

    def left_with_wasd
      a_scancode
    end

    def serialize
      h = {}
      instance_variables.each do |iv|
        next if iv == :@__all__
        h[iv.to_s[1..-1].to_sym] = instance_variable_get(iv)
      end
      h[:truthy_keys] = truthy_keys
      h
    end
  end

  class Keyboard
    include DirectionalVectorMath
    include KeyboardDirections
    include KeyStateQueries
    include SerializedText

    attr_accessor :key_down, :key_held, :key_up, :key_repeat, :active, :last_directional_vector,
                  :last_directional_vector_wasd, :last_directional_vector_arrow
    attr_writer :has_focus

    def initialize
      @key_down = KeyboardKeys.new
      @key_held = KeyboardKeys.new
      @key_up = KeyboardKeys.new
      @key_repeat = KeyboardKeys.new
      @has_focus = true
      @active = nil
    end

    def has_focus
      return true if $loom && $loom.platform?(:locked_down)
      @has_focus
    end

    def key_repeat? key; @key_repeat.send(key); end

    # Kernel#p takes the name of the P key.
    def p
      @key_down.p || @key_held.p
    end

    def left_arrow;  @key_down.left_arrow || @key_held.left_arrow || nil;   end
    def right_arrow; @key_down.right_arrow || @key_held.right_arrow || nil; end
    def up_arrow;    @key_down.up_arrow || @key_held.up_arrow || nil;       end
    def down_arrow;  @key_down.down_arrow || @key_held.down_arrow || nil;   end

    def a_scancode; @key_down.a_scancode || @key_held.a_scancode || nil; end
    def d_scancode; @key_down.d_scancode || @key_held.d_scancode || nil; end
    def w_scancode; @key_down.w_scancode || @key_held.w_scancode || nil; end
    def s_scancode; @key_down.s_scancode || @key_held.s_scancode || nil; end

    def left;  left_arrow || a_scancode || nil;  end
    def right; right_arrow || d_scancode || nil; end
    def up;    up_arrow || w_scancode || nil;    end
    def down;  down_arrow || s_scancode || nil;  end

    def left_wasd;  a_scancode; end
    def right_wasd; d_scancode; end
    def up_wasd;    w_scancode; end
    def down_wasd;  s_scancode; end

    def directional_vector
      __directional_vector_with_last__ left, right, up, down, @last_directional_vector
    end

    # key_repeat is cleared by the runtime after every tick, not here.
    def clear
      @key_up.clear
      @key_held.clear
      @key_down.clear
      @active = nil
    end

    def serialize
      { key_up: @key_up.serialize, key_held: @key_held.serialize, key_down: @key_down.serialize,
        has_focus: has_focus }
    end

    def to_h
      serialize
    end

    def key
      down = @key_down.truthy_keys
      held = @key_held.truthy_keys
      { down: down, held: held, down_or_held: (down + held).uniq, up: @key_up.truthy_keys,
        repeat: @key_repeat.truthy_keys }
    end

    alias_method :keys, :key

    MODIFIER_PREFIXES = { "ctrl_" => :control, "control_" => :control, "shift_" => :shift, "alt_" => :alt,
                          "meta_" => :meta }.freeze

    def method_missing m, *args, &block
      return super unless args.empty? && block.nil?
      text = m.to_s
      prefix = MODIFIER_PREFIXES.keys.find { |p| text.start_with?(p) }
      if prefix
        modifier = MODIFIER_PREFIXES[prefix]
        key = text.split("_").last
        define_singleton_method(m) do
          @key_down.send(key) if @key_down.send(modifier) || @key_held.send(modifier)
        end
      else
        define_singleton_method(m) { @key_down.send(m) || @key_held.send(m) }
      end
      send(m)
    end

    def respond_to_missing? m, include_private = false
      @key_down.respond_to?(m)
    end
  end
end
