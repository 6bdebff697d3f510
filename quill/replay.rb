# The replay file: its text as recording writes it and replay reads it back, and Loom::Replay.
#
# A file holds the header lines ("replay_version 2.1", "stopped_at", "seed", "recorded_at") and
# one input per line as Ruby prints an Array. Values are written so that they read back as the
# same value: Strings and Symbols as Ruby's inspect prints them (commas, quotes and brackets
# inside them are kept by the reader, which splits only at commas outside double quotes),
# Integers as Integers and Floats with enough digits to come back exact.
module Loom
  module ReplayFile
    VERSIONS = ["2.0", "2.1"]

    # The input methods of the host bridge that a replay may call, with how many values each
    # takes before the sender. Nothing else is ever called from a replay file.
    INPUT_METHODS = begin
      methods = {
        key_down_raw: 2, key_up_raw: 2, scancode_down_raw: 2, scancode_up_raw: 2, textinput: 1,
        mouse_move: 2, mouse_button_pressed: 1, mouse_button_up: 1, mouse_wheel: 3,
        finger_down: 3, finger_move: 3, finger_up: 1
      }
      %w[one two three four].each do |word|
        [:key_down, :key_held, :key_up].each { |event| methods[:"#{event}_player_#{word}"] = 1 }
      end
      [:left, :right].each do |stick|
        [:x, :y].each do |axis|
          (1..4).each { |player| methods[:"#{stick}_analog_#{axis}_player_#{player}"] = 1 }
        end
      end
      methods
    end

    # What each value of an input method must be; an entry with another value would raise
    # inside the game's tick, so it is skipped like other entries that cannot be played.
    VALUE_KINDS = begin
      kinds = {
        key_down_raw: [:number, :number], key_up_raw: [:number, :number],
        scancode_down_raw: [:number, :number], scancode_up_raw: [:number, :number],
        textinput: [:string], mouse_move: [:number, :number], mouse_button_pressed: [:number],
        mouse_button_up: [:number], mouse_wheel: [:number, :number, :any],
        finger_down: [:number, :number, :number], finger_move: [:number, :number, :number], finger_up: [:number]
      }
      INPUT_METHODS.each_key { |name| kinds[name] ||= name.to_s.include?("_analog_") ? [:number] : [:controller_key] }
      kinds
    end

    # Numbers the input methods turn into Integers: finite, and well inside 64 bits.
    NUMBER_LIMIT = 1e15

    # Longer lines are refused: no recorded input comes close, and a message quoting one would
    # flood the log.
    MAX_LINE_LENGTH = 65_536

    # Version 2.0 recorded only key codes; w, a, s and d also get their scancode entries.
    WASD_SCANCODES = { 119 => 26, 97 => 4, 115 => 22, 100 => 7 }

    HEX_DIGITS = "0123456789abcdefABCDEF"

    ESCAPES = { "n" => "\n", "t" => "\t", "r" => "\r", "e" => "\e", "a" => "\a", "b" => "\b",
                "f" => "\f", "v" => "\v", "s" => " ", "0" => "\0" }

    class << self
      def header stopped_at, seed, recorded_at
        "replay_version 2.1\nstopped_at #{stopped_at}\nseed #{seed}\nrecorded_at #{recorded_at}\n"
      end

      def format_entry values
        "[" + values.map { |v| format_value v }.join(", ") + "]"
      end

      # A Float's inspect is the shortest text that reads back as the same Float, always with a
      # point or an exponent, so it does not read back as an Integer.
      def format_value value
        value.inspect
      end

      def shown line
        text = line.to_s.strip
        text.length > 200 ? "#{text[0, 200]}... (#{text.length} characters)" : text
      end

      def corrupt! line
        raise "Replay data seems corrupt. I don't know how to parse #{shown line}."
      end

      def integer_token? token
        # Most tokens are plain integers, which read back as themselves.
        return true if token.to_i.to_s == token
        t = token.start_with?("-") ? token[1..-1] : token
        !t.empty? && t.each_char.all? { |c| c >= "0" && c <= "9" }
      end

      # The parts of an input line: split at commas outside double quotes; brackets outside
      # quotes are dropped as the original reader dropped them everywhere.
      def split_entry line
        # Most lines have no text value, or one without a comma, bracket or backslash in it:
        # there every comma separates and every bracket is the Array's.
        return split_plain(line) unless line.include?("\"")
        inner = line[(line.index("\"") + 1)...line.rindex("\"")]
        return split_plain(line) unless inner.include?(",") || inner.include?("[") || inner.include?("]") || inner.include?("\\")
        parts = []
        current = ""
        quoted = false
        escaped = false
        line.each_char do |c|
          if quoted
            current << c
            if escaped
              escaped = false
            elsif c == "\\"
              escaped = true
            elsif c == "\""
              quoted = false
            end
          elsif c == "\""
            quoted = true
            current << c
          elsif c == ","
            parts << current.strip
            current = ""
          elsif c != "[" && c != "]"
            current << c
          end
        end
        parts << current.strip
        parts
      end

      def split_plain line
        line.delete("[]").split(",", -1).map { |part| part.strip }
      end

      def unescape text
        out = ""
        i = 0
        while i < text.length
          c = text[i]
          if c != "\\" || i + 1 >= text.length
            out << c
            i += 1
            next
          end
          n = text[i + 1]
          if n == "x"
            digits = ""
            j = i + 2
            while digits.length < 2 && j < text.length && HEX_DIGITS.include?(text[j])
              digits << text[j]
              j += 1
            end
            out << (digits.empty? ? "x" : digits.to_i(16).chr)
            i = j
          elsif n == "u"
            if text[i + 2] == "{"
              close = text.index("}", i + 3) || text.length
              codes = text[(i + 3)...close].split(" ")
              codes.each { |code| out << [code.to_i(16)].pack("U") }
              i = close + 1
            else
              out << [text[i + 2, 4].to_i(16)].pack("U")
              i += 6
            end
          else
            out << (ESCAPES[n] || n)
            i += 2
          end
        end
        out
      end

      # The text between a token's opening double quote and its closing one.
      def quoted_text token
        body = ""
        escaped = false
        token[1..-1].each_char do |c|
          if escaped
            escaped = false
          elsif c == "\\"
            escaped = true
          elsif c == "\""
            break
          end
          body << c
        end
        unescape body
      end

      def parse_value token
        return quoted_text(token) if token.start_with?("\"")
        return quoted_text(token[1..-1]).to_sym if token.start_with?(":\"")
        return token.delete(":").to_sym if token.start_with?(":")
        return true if token == "true"
        return false if token == "false"
        return nil if token == "nil"
        return token.to_i if integer_token?(token)
        return Float::NAN if token == "NaN"
        return Float::INFINITY if token == "Infinity"
        return -Float::INFINITY if token == "-Infinity"
        token.to_f
      end

      # An input line's entry when it can be played; else the reason goes to `log` and the
      # answer is nil. Raises for a line that is no entry at all.
      def parse_entry line, log
        entry = read_entry(line)
        refusal = refusal(entry)
        if refusal
          log.call "The replay entry #{shown line} #{refusal}. The entry is ignored."
          return nil
        end
        entry
      end

      # An input line's values as written, whatever they are.
      def read_entry line
        parts = split_entry(line.strip)
        name = parse_value(parts[0].to_s)
        if name == :mouse_wheel
          unless parts.length == 6 || parts.length == 7
            raise "Unable to parse replay entry #{shown line}. Expected 6 or 7 values for mouse_wheel."
          end
        elsif !(parts.length == 6 || parts.length == 7)
          raise "Unable able to parse replay entry #{shown line}. Expected 6 or 7 values."
        end
        id_token, tick_token = parts[-2], parts[-1]
        corrupt!(line) unless integer_token?(id_token) && integer_token?(tick_token)
        values = parts[1..-4].map { |p| parse_value p }
        value_count = name == :mouse_wheel ? 3 : parse_value(parts[-3])
        entry = { id: id_token.to_i, name: name, value_1: values[0], value_2: values[1], value_3: values[2],
                  value_count: value_count, tick: tick_token.to_i }
      end

      # Why an entry cannot be played (as the end of a sentence naming the entry), or nil.
      def refusal entry
        name = entry[:name]
        expected = name.is_a?(Symbol) ? INPUT_METHODS[name] : nil
        return "names ~#{name}~, which is not an input method" unless expected
        count = entry[:value_count]
        return "gives #{count.inspect} value(s) for ~#{name}~, which takes #{expected}" unless count == expected
        VALUE_KINDS[name].each_with_index do |kind, i|
          value = entry[:"value_#{i + 1}"]
          next if value_fits?(kind, value)
          return "gives ~#{name}~ #{value.inspect} as value #{i + 1}, which is not #{KIND_TEXTS[kind]}"
        end
        nil
      end

      KIND_TEXTS = { number: "a finite number", string: "a String", controller_key: "a controller key number", any: "anything" }

      def number? value
        return value.abs < NUMBER_LIMIT if value.is_a?(Integer)
        value.is_a?(Float) && value.finite? && value.abs < NUMBER_LIMIT
      end

      def value_fits? kind, value
        case kind
        when :number then number?(value)
        when :string then value.is_a?(String)
        when :controller_key
          number?(value) && Loom::Runtime::CBridge::RAW_CONTROLLER_KEY_LOOKUP.key?(value.to_i)
        else true
        end
      end

      # Reads a replay file's text into the replay data; raises for an unknown version or a line
      # it cannot read, and logs (through `log`) and skips entries it must not play.
      def parse text, file_name, log = ->(message) { log_error message }
        reader = Reader.new(text, file_name, log)
        reader.step
        reader.data
      end
    end

    # Reads a replay file a slice at a time (`step` with a time limit), so that a long file
    # does not hold up a tick: a 200,000-line file takes seconds to read in Ruby.
    class Reader
      attr_reader :data, :file_name

      # How many lines or entries are handled between two looks at the clock.
      SLICE = 256

      def initialize text, file_name, log = ->(message) { log_error message }
        @file_name = file_name
        @log = log
        @lines = text.split("\n")
        @version = @lines[0].to_s.strip.sub("replay_version ", "")
        unless VERSIONS.include?(@version)
          raise "The replay file #{file_name} is not compatible with this version of Quillmoss Loom. Please recreate the replay (sorry)."
        end
        @data = { input_history: {}, stopped_at: -1, seed: nil, recorded_at: nil }
        @entries = []
        @phase = :lines
        @index = 0
        @late = 0
        @unsorted = {}
      end

      def line_count
        @lines.length
      end

      def done?
        @phase == :done
      end

      # Reads on until the file is read (true) or, with a deadline (Time.now.to_f), until the
      # deadline passes (false: call again).
      def step deadline = nil
        until @phase == :done
          limit = @index + SLICE
          case @phase
          when :lines
            while @index < limit && @index < @lines.length
              read_line @lines[@index]
              @lines[@index] = nil   # fewer live objects for the collector to walk
              @index += 1
            end
            next_phase :place if @index >= @lines.length
          when :place
            while @index < limit && @index < @entries.length
              place @entries[@index]
              @entries[@index] = nil
              @index += 1
            end
            next_phase :finish if @index >= @entries.length
          when :finish
            finish
            next_phase :done
          end
          return false if deadline && Time.now.to_f >= deadline && @phase != :done
        end
        true
      end

      def next_phase phase
        @phase = phase
        @index = 0
      end

      def read_line l
        ReplayFile.corrupt!(l) if l.length > MAX_LINE_LENGTH
        stripped = l.strip
        return if stripped.empty? || stripped.start_with?("replay_version")
        if stripped.start_with?("[")
          entry = ReplayFile.parse_entry(l, @log)
          @entries << entry if entry
        elsif stripped.start_with?("seed")
          @data[:seed] = stripped.split(" ").last.to_i
        elsif stripped.start_with?("stopped_at")
          @data[:stopped_at] = stripped.split(" ").last.to_i
        elsif stripped.start_with?("recorded_at")
          @data[:recorded_at] = stripped.sub("recorded_at", "").strip
        else
          ReplayFile.corrupt! l
        end
      end

      def place entry
        tick = entry.delete(:tick)
        stopped_at = @data[:stopped_at]
        # An input arrives after the tick it was recorded in; one at or after the last recorded
        # tick, or before the first, can never be played.
        if tick < 0 || (stopped_at >= 0 && tick >= stopped_at)
          @late += 1
          return
        end
        add tick - 1, entry
        scancode = @version == "2.0" && WASD_SCANCODES[entry[:value_1]]
        if scancode && (entry[:name] == :key_down_raw || entry[:name] == :key_up_raw)
          name = entry[:name] == :key_down_raw ? :scancode_down_raw : :scancode_up_raw
          add tick - 1, entry.merge(name: name, value_1: scancode)
        end
      end

      def add key, entry
        list = (@data[:input_history][key] ||= [])
        @unsorted[key] = true if !list.empty? && list.last[:id] > entry[:id]
        list << entry
      end

      def finish
        if @late > 0
          @log.call "#{@late} replay entr#{@late == 1 ? "y" : "ies"} of #{@file_name} lie outside the recorded ticks " \
                    "(0 to #{@data[:stopped_at] - 1}) and will not be played."
        end
        # By order, keeping the file's order among equal ids (a 2.0 key and its scancode).
        @unsorted.each_key do |key|
          list = @data[:input_history][key]
          list.replace list.each_with_index.sort_by { |e, i| [e[:id], i] }.map { |e, _| e }
        end
        @lines = nil
        @entries = nil
      end
    end
  end

  class Replay
    def self.start file_name = nil, speed: 1
      $recording.start_replay file_name, speed: speed
    end

    def self.stop
      $recording.stop_replay
    end
  end
end
