# The console's input line: the text being typed, its cursor and the editing operations the
# console's keys map onto, and Tab completion. Positions are byte offsets that always sit on a
# UTF-8 character boundary, so editing never splits a character.
module Loom
  class Console
    # Cleaning of text that reaches the console from outside (typing, pasting, the log).
    module Text
      # The byte length of a valid UTF-8 sequence starting at i, or 0.
      def self.utf8_length s, i, n
        b = s.getbyte(i)
        len = if b >= 0xC2 && b <= 0xDF then 2
              elsif b >= 0xE0 && b <= 0xEF then 3
              elsif b >= 0xF0 && b <= 0xF4 then 4
              else 0
              end
        return 0 if len == 0 || i + len > n
        k = 1
        while k < len
          c = s.getbyte(i + k)
          return 0 if c < 0x80 || c > 0xBF
          k += 1
        end
        len
      end

      # Text with line ends normalised to `newline`, tabs as two blanks, other control
      # characters removed and invalid UTF-8 bytes shown as "?".
      def self.clean text, newline = "\n"
        s = text.to_s
        n = s.bytesize
        out = ""
        run = 0
        i = 0
        while i < n
          b = s.getbyte(i)
          if b >= 0x20 && b < 0x7F
            i += 1
            next
          end
          if b >= 0x80
            len = utf8_length(s, i, n)
            if len > 0
              i += len
              next
            end
          end
          out << s.byteslice(run, i - run) if i > run
          if b == 0x0A
            out << newline
          elsif b == 0x0D
            out << newline unless i + 1 < n && s.getbyte(i + 1) == 0x0A
          elsif b == 0x09
            out << "  "
          elsif b >= 0x80
            out << "?"
          end
          i += 1
          run = i
        end
        return s.dup if run == 0
        out << s.byteslice(run, n - run) if n > run
        out
      end

      def self.char_count s
        count = 0
        s.each_byte { |b| count += 1 if (b & 0xC0) != 0x80 }
        count
      end

      def self.char_start? s, i
        b = s.getbyte(i)
        b.nil? || (b & 0xC0) != 0x80
      end

      def self.prev_boundary s, i
        return 0 if i <= 0
        i -= 1
        i -= 1 while i > 0 && !char_start?(s, i)
        i
      end

      def self.next_boundary s, i
        n = s.bytesize
        return n if i >= n
        i += 1
        i += 1 while i < n && !char_start?(s, i)
        i
      end

      # Cuts text into pieces of at most `width` characters (counting bytes that start one).
      def self.hard_wrap line, width
        return [line] if line.bytesize <= width
        pieces = []
        start = 0
        count = 0
        i = 0
        n = line.bytesize
        while i < n
          if count == width
            pieces << line.byteslice(start, i - start)
            start = i
            count = 0
          end
          i = next_boundary(line, i)
          count += 1
        end
        pieces << line.byteslice(start, n - start)
        pieces
      end

      # Shortcodes the engine's messages use inside =...=, drawn as the glyph they name.
      GLYPHS = { ":points_up:" => "\u2191" }
      OPENERS = " \t([{\"'<,;"
      CLOSERS = " \t.,;:!?)]}\"'>-"

      # A log line as the window shows it: the engine's inline markup (~code~ and =file=) without
      # its marks. A mark counts only where markup can begin and end (after a blank or an opening
      # bracket, before a blank or punctuation, touching the text it encloses), and =...= holds no
      # blank, so code such as "a = b == c" or "x=1" is drawn as written.
      def self.plain line
        return line unless line.include?("~") || line.include?("=")
        out = ""
        i = 0
        n = line.length
        while i < n
          c = line[i]
          close = (c == "~" || c == "=") ? __markup_end__(line, i, c) : nil
          if close
            inner = line[(i + 1)...close]
            out << (c == "=" && GLYPHS[inner] ? GLYPHS[inner] : inner)
            i = close + 1
          else
            out << c
            i += 1
          end
        end
        out
      end

      def self.__markup_end__ line, i, mark
        return nil unless i == 0 || OPENERS.include?(line[i - 1])
        first = line[i + 1]
        return nil if first.nil? || first == " " || first == mark
        j = i + 2
        while j < line.length
          c = line[j]
          return nil if mark == "=" && c == " "
          if c == mark && line[j - 1] != " " && (j + 1 == line.length || CLOSERS.include?(line[j + 1]))
            return j
          end
          j += 1
        end
        nil
      end
    end

    class Prompt
      WORD_LIMITER_CHARS = "`~!@\#$%^&*-=+()[]{}|;:'\",.<>/?_ \t\n\0".split("")

      attr_accessor :prompt, :cursor_color, :font_style, :last_input_str, :last_input_str_changed,
                    :last_autocomplete_prefix, :next_candidate_index
      attr_reader :current_input_str, :cursor_position, :input_changed_at

      def initialize font_style:, text: "", console: nil
        @font_style = font_style
        @console = console
        @prompt = "-> "
        @current_input_str = ""
        @cursor_position = 0
        @cursor_color = Color.new(187, 21, 6, 255)
        @last_autocomplete_prefix = nil
        @next_candidate_index = 0
        @input_changed_at = -1
        @last_input_str = ""
        @last_input_str_changed = false
        self.current_input_str = text
      end

      # Sets the whole input (from Ruby, e.g. a recording helper); the cursor goes to its end.
      def current_input_str= text
        @current_input_str = Text.clean(text)
        @cursor_position = @current_input_str.bytesize
        __changed__
      end

      alias_method :text, :current_input_str
      alias_method :text=, :current_input_str=

      # The cursor as a character index.
      def cursor_index
        Text.char_count(@current_input_str.byteslice(0, @cursor_position))
      end

      def cursor_position= value
        v = value.to_i.clamp(0, @current_input_str.bytesize)
        v -= 1 while v > 0 && !Text.char_start?(@current_input_str, v)
        @cursor_position = v
      end

      def __changed__
        @input_changed_at = Kernel.global_tick_count
        @prefilled = false
        reset_autocomplete
      end

      # A line the engine suggests (the reset after an exception, a wizard's next call): the
      # first character typed replaces it rather than joining it, and the console keeps it in
      # the history so Up brings it back.
      def prefill text
        self.current_input_str = text
        @prefilled = !@current_input_str.empty?
      end

      def prefilled?
        @prefilled
      end

      def reset_autocomplete
        @last_autocomplete_prefix = nil
        @next_candidate_index = 0
        @candidates = nil
      end

      def << text
        insert text
      end

      def insert text
        clean = Text.clean(text)
        return self if clean.empty?
        __replace_prefill__ if @prefilled
        s = @current_input_str
        @current_input_str = s.byteslice(0, @cursor_position) + clean + s.byteslice(@cursor_position, s.bytesize - @cursor_position)
        @cursor_position += clean.bytesize
        __changed__
        self
      end

      def __replace_prefill__
        @console.remember_replaced_command @current_input_str if @console
        @current_input_str = ""
        @cursor_position = 0
      end

      def clear
        @current_input_str = ""
        @cursor_position = 0
        __changed__
      end

      def backspace
        return if @cursor_position == 0
        s = @current_input_str
        from = Text.prev_boundary(s, @cursor_position)
        @current_input_str = s.byteslice(0, from) + s.byteslice(@cursor_position, s.bytesize - @cursor_position)
        @cursor_position = from
        __changed__
      end

      def delete
        s = @current_input_str
        return if @cursor_position >= s.bytesize
        to = Text.next_boundary(s, @cursor_position)
        @current_input_str = s.byteslice(0, @cursor_position) + s.byteslice(to, s.bytesize - to)
        __changed__
      end

      def move_cursor_left
        @prefilled = false
        @cursor_position = Text.prev_boundary(@current_input_str, @cursor_position)
      end

      def move_cursor_right
        @prefilled = false
        @cursor_position = Text.next_boundary(@current_input_str, @cursor_position)
      end

      def move_cursor_home
        @prefilled = false
        @cursor_position = 0
      end

      def move_cursor_end
        @prefilled = false
        @cursor_position = @current_input_str.bytesize
      end

      def __limiter_at__? i
        WORD_LIMITER_CHARS.include?(@current_input_str.byteslice(i, 1))
      end

      # To the start of the word before the cursor.
      def move_cursor_left_word
        @prefilled = false
        i = @cursor_position
        i = Text.prev_boundary(@current_input_str, i) while i > 0 && __limiter_at__?(Text.prev_boundary(@current_input_str, i))
        i = Text.prev_boundary(@current_input_str, i) while i > 0 && !__limiter_at__?(Text.prev_boundary(@current_input_str, i))
        @cursor_position = i
      end

      # To the end of the word after the cursor.
      def move_cursor_right_word
        @prefilled = false
        n = @current_input_str.bytesize
        i = @cursor_position
        i = Text.next_boundary(@current_input_str, i) while i < n && __limiter_at__?(i)
        i = Text.next_boundary(@current_input_str, i) while i < n && !__limiter_at__?(i)
        @cursor_position = i
      end

      def tick
        @last_input_str_changed = @last_input_str != @current_input_str
        @last_input_str = @current_input_str
      end

      # ---- completion ------------------------------------------------------------------------

      # The first Tab lists the candidates (or puts the only one in place); each further Tab
      # puts the next one in place.
      def autocomplete
        @prefilled = false
        if @last_autocomplete_prefix.nil?
          __start_autocomplete__
        else
          __next_candidate__
        end
      rescue Exception => e
        reset_autocomplete
        __console_puts__ "* BUG: Tab autocompletion failed. Let us know about this.\n#{e}"
      end

      def __start_autocomplete__
        parts = Loom::Runtime::Autocomplete.console_completion_parts(@current_input_str.byteslice(0, @cursor_position))
        @completion_head = parts[:head]
        @completion_tail = @current_input_str.byteslice(@cursor_position, @current_input_str.bytesize - @cursor_position)
        @last_autocomplete_prefix = parts[:prefix]
        @candidates = Loom::Runtime::Autocomplete.console_candidates(parts, ConsoleEvaluator)
        @next_candidate_index = 0
        # A single candidate is put in place at once; the next Tab starts afresh from there.
        if @candidates.length == 1
          __next_candidate__
          reset_autocomplete
          return
        end
        # The table is printed at the newest line: show it even when the log was scrolled back.
        @console.scroll_to_bottom if @console
        __console_puts__ "* AUTOCOMPLETE CANDIDATES: #{@current_input_str}..\n#{Prompt.candidate_table(@candidates, __text_width__)}"
      end

      def __next_candidate__
        return if @candidates.nil? || @candidates.empty?
        candidate = @candidates[@next_candidate_index % @candidates.length].to_s
        @next_candidate_index += 1
        shown = Prompt.setter?(candidate) ? "#{candidate[0..-2]} = " : candidate
        @current_input_str = @completion_head + shown + @completion_tail
        @cursor_position = (@completion_head + shown).bytesize
        @input_changed_at = Kernel.global_tick_count
      end

      def self.setter? name
        name.end_with?("=") && !["==", "!=", "<=", ">=", "===", "[]="].include?(name)
      end

      def __text_width__
        @console ? @console.console_text_width : 100
      end

      def __console_puts__ text
        if @console
          @console.print_to_console text
        else
          puts text
        end
      end

      # The candidates in a table of as many columns as fit in `width` characters.
      def self.candidate_table candidates, width
        return "+--------+\n| (none) |\n+--------+" if candidates.empty?
        names = candidates.map(&:to_s)
        longest = names.map(&:length).max
        cell = longest + 2
        column = cell + 2
        columns = (width / column).clamp(1, names.length)
        separator = "+" + (["-" * cell] * columns).join("+") + "+"
        rows = []
        names.each_slice(columns) do |row|
          cells = (0...columns).map { |i| row[i] ? " #{row[i].rjust(longest)} |" : " #{" " * longest} |" }
          rows << separator
          rows << ("|" + cells.join("")).gsub("  |  ", "     ")
        end
        rows << separator
        rows.join("\n")
      end

      # ---- drawing ---------------------------------------------------------------------------

      # The slice of the input drawn on screen: the whole line when it fits, else a window of it
      # around the cursor, so a huge paste costs no more to draw than a screenful.
      def visible_slice max_chars
        s = @current_input_str
        return [s.tr("\n", " "), @cursor_position] if s.bytesize <= max_chars
        start = @cursor_position - max_chars / 2
        start = 0 if start < 0
        start = s.bytesize - max_chars if start + max_chars > s.bytesize
        start += 1 while start < s.bytesize && !Text.char_start?(s, start)
        stop = start + max_chars
        stop += 1 while stop < s.bytesize && !Text.char_start?(s, stop)
        [s.byteslice(start, stop - start).tr("\n", " "), @cursor_position - start]
      end

      def render args, x:, y:, alpha: 1.0
        max = (@console ? @console.console_text_width : 100) - @prompt.length - 1
        shown, cursor = visible_slice(max)
        label = @font_style.label(x: x, y: y, text: "#{@prompt}#{shown}", color: Color.new(232, 232, 232, (255 * alpha).to_i))
        before = "#{@prompt}#{shown.byteslice(0, cursor)}"
        offset = $loom ? $loom.calcstringbox(before, @font_style.size_enum, @font_style.font)[0] : before.length * 9
        blink = (Math.sin(Kernel.global_tick_count / 10.0) * 64 + 192) * alpha
        top = y + @font_style.letter_size[1] - 4
        c = @cursor_color
        [label,
         { x: x + offset + 0.5, y: y + 5, x2: x + offset + 0.5, y2: top, r: c.r, g: c.g, b: c.b, a: blink, primitive_marker: :line },
         { x: x + offset + 1, y: y + 5, x2: x + offset + 1, y2: top, r: c.r, g: c.g, b: c.b, a: blink, primitive_marker: :line }]
      end
    end
  end
end
