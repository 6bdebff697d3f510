# The in-game console: a panel that slides down over the game, shows the log, and evaluates
# Ruby typed at its prompt. Everything it shows is drawn into args.outputs.reserved, which the
# scene builder draws last, above the game.
module Loom
  module ConsoleDeprecated
    def addtext *args
      raise "* ERROR: ~Console#addtext~ has been renamed to Console#add_text.\n"
    end

    def addsprite *args
      raise "* ERROR: ~Console#addsprite~ has been renamed to Console#add_sprite.\n"
    end
  end

  class Console
    include ConsoleDeprecated

    # By the character the key types, and by the key left of 1 whatever it types there: on a German
    # layout that key is a dead circumflex, which reaches the engine with no key code of its own.
    TOGGLE_KEYS = [:backtick, :tilde, :superscript_two, :section_sign, :ordinal_indicator, :circumflex,
                   :backtick_scancode]
    # The characters of those keys.
    TOGGLE_TEXTS = ["`", "~", "²", "§", "º", "^"]
    HISTORY_FILE = "logs/console_history.txt"
    QUIT_COMMANDS = ["quit", ":wq", ":q!", ":q", ":wqa"]
    PUBLISH_PREFIXES = ["./quillmoss-publish", ".\\quillmoss-publish", "quillmoss-publish"]
    ERROR_WORDS = ["exception:", "error:", "undefined method", "failed", "syntax error", "deprecated",
                   "exception possibly", "exception thrown"]
    HINTS = ["Press CTRL+g or ESCAPE to clear the prompt.", "Press SHIFT+CTRL+r to hard reboot your game.",
             "Press CTRL+r to soft reset your game."]
    COLORS = {
      background: [0, 0, 0, 255], header: [94, 170, 248], header_2: [216, 95, 135], header_3: [214, 134, 214],
      code: [210, 168, 255], comment: [0, 200, 100], spam: [160, 160, 160], debug: [0, 255, 0],
      text: [232, 232, 232], warn: [255, 255, 0], error: [255, 80, 80], unfiltered: [0, 255, 255]
    }

    attr_accessor :show_reason, :log, :archived_log, :max_log_lines, :max_history, :last_command, :menu,
                  :font_style, :toggled_at, :shown_at, :history, :history_index, :prompt, :log_offset,
                  :animation_duration, :logo, :toast_ids, :toast_started_at, :toast_duration,
                  :last_command_written_at, :error_banner, :mouse_wheel_inertia

    COLORS.each_key do |name|
      define_method(:"#{name}_color") { @colors[name] }
      define_method(:"#{name}_color=") { |value| @colors[name] = Color.parse(value) }
    end

    def initialize
      @font_style = FontStyle.new(font: "font.ttf", size_enum: -2, line_height: 1.1)
      @log = ["Console ready."]
      @archived_log = []
      @max_log_lines = 1000
      @history = []
      @max_history = 5000
      @history_index = -1
      @history_aside = nil
      @logo = "console-logo.png"
      @animation_duration = 60
      @colors = {}
      COLORS.each { |name, value| @colors[name] = Color.new(value) }
      @visible = false
      @toggled_at = nil
      @shown_at = -1
      @show_reason = nil
      @toast_ids = []
      @toast_started_at = nil
      @toast_duration = 0
      @primitive_queue = {}
      @clear_queue = []
      @echoes = []
      @disabled = false
      @log_offset = 0
      @mouse_wheel_inertia = 0
      @last_command_written_at = nil
      @prompt = Prompt.new(font_style: @font_style, text: "", console: self)
      @menu = Menu.new(self)
      @repeat_lines = nil
      @repeat_count = 0
      @history_loaded = false
    end

    # ---- visibility ------------------------------------------------------------------------

    def visible?;  @visible;  end
    def hidden?;   !@visible; end
    def disabled?; @disabled; end

    def visible
      @visible
    end

    def ready?
      @visible && slide_progress >= 1
    end

    def disable
      hide if visible?
      @disabled = true
    end

    def enable
      @disabled = false
    end

    def console_toggle_keys
      TOGGLE_KEYS.map { |k| :"#{k}!" }
    end

    def toggle
      if @visible
        @visible = false
        __restore_aspect__
        $loom.hide_cursor if @cursor_was_hidden && $loom.respond_to?(:hide_cursor)
      else
        @visible = true
        __force_aspect__
        if $loom.respond_to?(:cursor_shown?)
          @cursor_was_hidden = !$loom.cursor_shown?
          $loom.show_cursor
        end
      end
      @toggled_at = Kernel.global_tick_count
      @after_toggle_pending = true
    end

    def show reason = nil
      return if @disabled
      @shown_at = Kernel.global_tick_count
      @show_reason = reason
      toggle unless @visible
    end

    alias_method :open, :show

    # Runs the block with the console left as it is: a reset inside it does not close it.
    def keep_open
      kept = @kept_open
      @kept_open = true
      yield
    ensure
      @kept_open = kept
    end

    def hide
      return unless @visible
      return if @kept_open
      toggle
      @archived_log.concat(@log.reject { |l| l.is_a?(Hash) })
      @archived_log = @archived_log[@archived_log.length - 1000, 1000] if @archived_log.length > 1000
      @log = []
      @repeat_lines = nil
      @show_reason = nil
      @error_banner = nil
      @toast_started_at = nil
      @toast_duration = 0
      @log_offset = 0
    end

    alias_method :close, :hide

    def slide_progress
      return 0 if @toggled_at.nil?
      perc = ((Kernel.global_tick_count - @toggled_at) / @animation_duration.to_f).clamp(0.0, 1.0)
      eased = 1 - (1 - perc) ** 5
      @visible ? eased : 1 - eased
    end

    def __force_aspect__
      @aspect_cvars ||= __read_aspect_cvars__
      Grid.set_aspect 0, 720 if Grid.respond_to?(:set_aspect)
    rescue Exception
      nil
    end

    def __restore_aspect__
      mode, size = @aspect_cvars
      Grid.set_aspect mode, size if mode && size && Grid.respond_to?(:set_aspect)
    rescue Exception
      nil
    end

    def __read_aspect_cvars__
      misc = $loom && $loom.ffi_misc
      return [nil, nil] unless misc
      [misc.cvar_get("game_metadata.aspect_mode"), misc.cvar_get("game_metadata.aspect_size")]
    end

    # ---- the tick --------------------------------------------------------------------------

    def tick args
      if @disabled
        __tick_disabled__ args
        return
      end
      load_history unless @history_loaded
      # Echoes come back from the engine log in the step that printed them, or not at all.
      @echoes.clear
      render args
      typed = __typed_this_tick__
      # While the console is open its keys come in the order they were typed, and a console key
      # among them closes it; while it is closed the game's key state opens it.
      typed = __process_toggle__(args, typed) unless @visible
      __after_toggle__ args
      return if !@visible || @toggled_at.nil? || slide_progress <= 0
      process_inputs args, typed
      return unless @visible
      calc args
      @prompt.tick
      __run_queues__
      @menu.tick args
    rescue Exception => e
      text = "#{e}\n* FATAL: The Loom::Console console threw an unhandled exception and has been reset. " \
             "You should report this exception (along with reproduction steps) to Quillmoss.\n" \
             "#{(e.backtrace || []).join("\n")}"
      print_to_console text
      @disabled = true
      @visible = false
    end

    # A console key went down in this tick (its names are consumed, so the game does not see it).
    def __toggle_key_down__ args
      down = args.inputs.keyboard.key_down
      hit = down.keycodes.keys.any? { |code| Console.toggle_key_code?(code) } || down.backtick_scancode
      TOGGLE_KEYS.each { |k| down.send(:"#{k}!") if down.respond_to?(:"#{k}!") } if hit
      !!hit
    rescue Exception
      false
    end

    # Whether a key, by its own character (not the one it types with Shift, which on another
    # layout than the US one is another key's: Shift+6 types "&" on a German keyboard), is a
    # console key.
    def self.toggle_key_code? raw_key
      KeyboardKeys.char_key?(raw_key) && TOGGLE_TEXTS.include?(KeyboardKeys.utf_8_char(raw_key))
    end

    def __tick_disabled__ args
      return unless __toggle_key_down__(args)
      return if @disabled_notice_shown
      @disabled_notice_shown = true
      message = "Console is currently disabled (this message will not show up in a production build)."
      $loom.notify! message if $loom && $loom.respond_to?(:notify!)
    end

    # Opens the console on a console key. What was typed after that key in the same step is
    # the console's: it is kept for the next tick, when the console takes the keyboard.
    def __process_toggle__ args, typed
      return [] unless __toggle_key_down__(args)
      show
      at = typed.length - 1
      at -= 1 while at >= 0 && !__toggle_entry__?(typed[at])
      return [] if at < 0
      __after_toggle_key__ typed[(at + 1)..-1]
    end

    # This tick's key presses and text, in the order they arrived, after what an earlier tick
    # left for this one.
    def __typed_this_tick__
      typed = $loom && $loom.respond_to?(:__typed_input__) ? $loom.__typed_input__.dup : []
      carry = @typed_carry
      @typed_carry = nil
      typed = carry + typed if carry
      if @toggle_text_pending
        @toggle_text_pending = false
        typed.shift if typed[0] && typed[0][0] == :text && TOGGLE_TEXTS.include?(typed[0][1])
      end
      typed
    end

    TOGGLE_SCANCODE = 53

    # A key press that opens and closes the console: by its own character, or by its place.
    def __toggle_entry__? entry
      return false unless entry[0] == :key
      entry[3] == TOGGLE_SCANCODE || Console.toggle_key_code?(entry[1])
    end

    # What follows a console key, without the character the key itself typed.
    def __after_toggle_key__ rest
      if rest.empty?
        @toggle_text_pending = true
      elsif rest[0][0] == :text && TOGGLE_TEXTS.include?(rest[0][1])
        rest = rest[1..-1]
      end
      @typed_carry = rest unless rest.empty?
      []
    end

    # In the tick after a toggle: the game's pending text is dropped; the keyboard is cleared
    # when the console closed, and the platform's text input follows the console.
    def __after_toggle__ args
      return unless @after_toggle_pending
      @after_toggle_pending = false
      args.inputs.clear_text
      return unless $loom
      if @visible
        @game_text_input = $loom.text_input_enabled
        $loom.__inputs_start_text_input__
      else
        args.inputs.keyboard.clear
        unless @game_text_input
          $loom.ffi_draw.stop_text_input if $loom.ffi_draw.respond_to?(:stop_text_input)
          $loom.text_input_enabled = false
        end
      end
    end

    def calc args
      if @toast_started_at && Kernel.global_tick_count - @toast_started_at > @toast_duration
        @toast_started_at = nil
        @toast_duration = 0
        hide if @show_reason == :toast
      end
      if [:exception, :exception_on_load].include?(@show_reason) && $loom && !$loom.paused
        hide
      end
    end

    def __run_queues__
      now = Kernel.global_tick_count
      @primitive_queue.keys.select { |at| at <= now }.sort.each do |at|
        @primitive_queue.delete(at).each { |p| p.is_a?(Hash) ? add_sprite(p) : add_text(p) }
      end
      due = @clear_queue.select { |at| at <= now }
      return if due.empty?
      @clear_queue -= due
      @log = []
      @archived_log = []
      @repeat_lines = nil
    end

    # ---- keys ------------------------------------------------------------------------------

    # The keys and text typed since the last tick, in the order they were typed: text goes in
    # at the cursor (not while Control or Meta is down), each key press edits, moves or runs
    # the prompt, and a console key closes the console, leaving what follows it to the game.
    def process_inputs args, typed = nil
      inputs = args.inputs
      __process_mouse_wheel__ inputs.mouse
      modifier = 0
      (typed || []).each do |entry|
        if entry[0] == :text
          @prompt.insert entry[1] unless KeyboardKeys.modifier_ctrl?(modifier) || KeyboardKeys.modifier_meta?(modifier)
          next
        end
        modifier = entry[2].to_i
        if __toggle_entry__?(entry)
          hide
          break
        end
        __key_pressed__ entry[1], modifier
      end
    ensure
      # The game sees no keys and no text while the console has the keyboard.
      if args && args.inputs
        args.inputs.clear_text
        args.inputs.keyboard.key_down.clear
        args.inputs.keyboard.key_up.clear
        args.inputs.keyboard.key_held.clear
        args.inputs.keyboard.key_repeat.clear if args.inputs.keyboard.respond_to?(:key_repeat)
      end
    end

    # One key press (or repeat) at the prompt, with the modifiers that were down with it.
    def __key_pressed__ raw_key, modifier
      names = KeyboardKeys.sdl_to_key(raw_key, modifier)
      key = names && names[0]
      return unless key
      control = KeyboardKeys.modifier_ctrl?(modifier)
      meta = KeyboardKeys.modifier_meta?(modifier)
      alt = KeyboardKeys.modifier_alt?(modifier)
      if key == :enter || key == :kp_enter
        eval_the_set_command if slide_progress > 0.5
      elsif (control || meta) && key == :v
        @prompt.insert $loom.ffi_misc.getclipboard.to_s if $loom
      elsif key == :home || (control && key == :a)
        @prompt.move_cursor_home
      elsif key == :end || (control && key == :e)
        @prompt.move_cursor_end
      elsif key == :up_arrow
        history_up
      elsif key == :down_arrow
        history_down
      elsif key == :left_arrow
        control || alt ? @prompt.move_cursor_left_word : @prompt.move_cursor_left
      elsif key == :right_arrow
        control || alt ? @prompt.move_cursor_right_word : @prompt.move_cursor_right
      elsif key == :page_up || (control && key == :b)
        scroll_up_full
      elsif key == :page_down || (control && key == :f)
        scroll_down_full
      elsif control && key == :u
        scroll_up_half
      elsif control && key == :d
        scroll_down_half
      elsif key == :escape || (control && key == :g)
        @prompt.clear
        @history_index = -1
        @history_aside = nil
      elsif key == :backspace
        @prompt.backspace
      elsif key == :delete
        @prompt.delete
      elsif key == :tab
        @prompt.autocomplete
      end
    end

    def __process_mouse_wheel__ mouse
      wheel = mouse.respond_to?(:wheel) ? mouse.wheel : nil
      if wheel && wheel[:y] && wheel[:y] != 0
        @mouse_wheel_inertia = wheel[:y] > 0 ? 1 : -1
      elsif mouse.respond_to?(:click) && mouse.click
        @mouse_wheel_inertia = 0
      end
      return if @mouse_wheel_inertia.abs < 0.01
      @mouse_wheel_inertia *= 0.7
      @mouse_wheel_inertia > 0 ? __scroll_by__(1) : __scroll_by__(-1)
      @mouse_wheel_inertia = 0 if @mouse_wheel_inertia.abs < 0.01
    end

    # ---- history ---------------------------------------------------------------------------

    def history_up
      return if @history.empty?
      @history_aside = @prompt.current_input_str if @history_index == -1
      @history_index = (@history_index + 1).clamp(0, @history.length - 1)
      @prompt.current_input_str = @history[@history_index]
    end

    def history_down
      return if @history_index == -1
      @history_index -= 1
      if @history_index == -1
        @prompt.current_input_str = @history_aside || ""
        @history_aside = nil
      else
        @prompt.current_input_str = @history[@history_index]
      end
    end

    def save_history
      return unless $loom
      text = @history.reverse.map { |h| Console.history_file_entry(h) }.join("\n")
      ok = $loom.write_file_root(HISTORY_FILE, text)
      unless ok
        @history_write_failed_logged ||= begin
          $loom.log_info "* WARNING: The console history could not be written to #{HISTORY_FILE}. The console works without it."
          true
        end
      end
      ok
    rescue Exception
      false
    end

    # A command as the history file holds it: a command of several lines keeps them, each line
    # after its first beginning with a tab (the prompt turns typed tabs into blanks, so no
    # command line begins with one).
    def self.history_file_entry command
      Text.clean(command.to_s).split("\n").join("\n\t")
    end

    def load_history
      @history_loaded = true
      return unless $loom
      text = $loom.ffi_file.read(HISTORY_FILE)
      return unless text
      text = text[0..-2] if text.end_with?("\n")
      entries = []
      text.split("\n").each do |line|
        if line.start_with?("\t") && !entries.empty?
          entries[-1] = "#{entries[-1]}\n#{Text.clean(line[1..-1], " ")}"
        else
          entries << Text.clean(line, " ")
        end
      end
      loaded = []
      entries.each do |entry|
        break if loaded.length >= @max_history
        loaded.unshift entry unless entry.strip.empty?
      end
      @history = (loaded + @history).uniq
      @history = @history[0, @max_history] if @history.length > @max_history
    rescue Exception
      nil
    end

    # ---- setting the prompt ----------------------------------------------------------------

    def set_command_extended opts
      o = { command: "puts 'Hello World'", histories: [], show_reason: nil, force: false }.merge(opts)
      command = o[:command].to_s
      @history = o[:histories].map(&:to_s) + @history
      if @last_command_written_at == Kernel.global_tick_count && !o[:force]
        @history.unshift command unless @history.first == command
      else
        @prompt.prefill command
        @last_command_written_at = Kernel.global_tick_count
      end
      @history = @history[0, @max_history] if @history.length > @max_history
      @history_index = -1
      @history_aside = nil
      save_history
      nil
    end

    # A suggested command that the developer typed over: kept as the newest history entry.
    def remember_replaced_command command
      return if command.strip.empty? || @history.first == command
      @history.unshift command
      @history = @history[0, @max_history] if @history.length > @max_history
      @history_index = -1
      @history_aside = nil
      save_history
    end

    def set_command command, show_reason = nil
      set_command_extended command: command, show_reason: show_reason
      show show_reason
    end

    def set_command_silent command, show_reason = nil
      set_command_extended command: command, show_reason: show_reason
    end

    def set_command_with_history command, histories, show_reason = nil
      set_command_extended command: command, histories: histories, show_reason: show_reason
      show show_reason
    end

    def set_command_with_history_silent command, histories, show_reason = nil
      set_command_extended command: command, histories: histories, show_reason: show_reason
    end

    def set_system_command command
      platform = $loom && $loom.respond_to?(:platform) ? $loom.platform.to_s : ""
      opener = ["Mac OS X", "macOS"].include?(platform) ? "open" : "start"
      set_command_silent "$loom.system \"#{opener} #{command}\""
    end

    def system_command
      @prompt.current_input_str
    end

    # The command on the prompt; nil while it is empty.
    def current_command
      text = @prompt.current_input_str
      text.empty? ? nil : text
    end

    # ---- evaluating ------------------------------------------------------------------------

    def eval_the_set_command
      cmd = @prompt.current_input_str.strip
      return if cmd.empty?
      scroll_to_bottom
      @prompt.clear
      @history.pop while @history.length >= @max_history
      @history.unshift cmd
      @history_index = -1
      @history_aside = nil
      save_history
      if QUIT_COMMANDS.include?(cmd)
        $loom.request_quit if $loom
      elsif PUBLISH_PREFIXES.any? { |p| cmd.start_with?(p) }
        __echo__ "-> #{cmd}"
        print_to_console "* INFO:\nIt looks like you are trying to publish your game. The quillmoss-publish\n" \
                         "command must be run from your terminal (not the Quillmoss Console).\n"
      else
        __echo__ "-> #{cmd}"
        @last_command = cmd
        __evaluate_and_print__ cmd
      end
    end

    def __evaluate_and_print__ cmd
      result = ConsoleEvaluator.evaluate(cmd)
      if result.nil?
        print_to_console "=> nil"
      elsif result == :console_silent_eval
        nil
      elsif result.is_a?(String) && result.lstrip.start_with?("*") && (cmd.include?("docs") || cmd.include?("search"))
        # Documentation text is printed as its lines, not inspected.
        print_to_console "=>\n#{result.lstrip}"
      else
        print_to_console "=> #{__inspect__(result)}"
      end
    rescue Exception => e
      print_to_console __exception_text__(e)
    end

    def __inspect__ value
      value.inspect.to_s
    rescue Exception => e
      "#<#{value.class} (inspect raised #{e.class})>"
    end

    def __exception_text__ e
      text = "* EXCEPTION: #{e.message}"
      # A syntax error names its place in the typed text; the engine frames say nothing more.
      return text if e.is_a?(SyntaxError)
      first = (e.backtrace || []).first.to_s
      return text if first.include?("(eval)")
      backtrace = e.respond_to?(:__backtrace_to_org__) ? e.__backtrace_to_org__ : (e.backtrace || []).join("\n")
      "#{text}\n#{backtrace}"
    end

    # Output of the console itself: to the engine log (and so standard output and the log
    # files), from where the host hands it back to the console's log.
    def print_to_console text
      if $loom && $loom.respond_to?(:ffi_misc) && $loom.ffi_misc
        $loom.ffi_misc.log "Game", 2, text.to_s
      else
        add_text text
      end
      nil
    end

    # The line just entered goes into the console's log at once, ahead of whatever its
    # evaluation adds there directly; the copy the engine log hands back at the end of the step
    # is dropped (add_text).
    def __echo__ text
      add_text text, 2
      return unless $loom && $loom.respond_to?(:ffi_misc) && $loom.ffi_misc
      @echoes << text
      $loom.ffi_misc.log "Game", 2, text
      nil
    end

    def __echo_returned__? text, level
      return false if @echoes.empty? || level != 2 || @echoes.first != text
      @echoes.shift
      true
    end

    # An unhandled exception: the console opens with the error and where it happened at the top.
    def show_exception e, reason = :exception
      @error_banner = __error_banner_lines__(e)
      show reason unless @visible && [:exception, :exception_on_load, :shader_error].include?(@show_reason)
      scroll_to_bottom
    rescue Exception
      nil
    end

    # The red strip: the message's first sentence (not a list or code it may begin with, which
    # stay in the log), the place in a game file a load error names, and the first game frame.
    def __error_banner_lines__ e
      message = Text.clean(e.is_a?(Exception) ? e.message : e.to_s)
      max = __console_width__ - 20
      prose = Console.prose_lines(message)
      banner = []
      if prose[0]
        head = Text.plain(prose[0].start_with?("*") ? prose[0] : "* EXCEPTION: #{prose[0]}")
        rows = __wrap_px__(head, max)
        rows = __wrap_px__(Console.first_sentences(head, rows[0].length + rows[1].length), max).first(2) if rows.length > 2
        banner.concat rows
      end
      place = prose[1..-1].to_a.find { |l| Console.game_location?(l) }
      place ||= prose[1..-1].to_a.map { |l| Console.compiler_location(l) }.compact.first
      banner.concat __wrap_px__(Text.plain(place), max) if place
      where = __game_frame__(e)
      banner.concat __wrap_px__("at #{where}", max) if where && !banner.any? { |l| l.include?(where.split(":in ").first) }
      banner = ["* EXCEPTION"] if banner.empty?
      banner.first(5)
    end

    def __console_width__
      $grid && $grid.respond_to?(:portrait?) && $grid.portrait? ? 720 : 1280
    end

    # A line broken at blanks into rows that fit `max` pixels in the console's font; a word
    # longer than a row is cut.
    def __wrap_px__ line, max
      rows = []
      current = ""
      line.split(" ").each do |word|
        candidate = current.empty? ? word : "#{current} #{word}"
        if @font_style.text_width(candidate) <= max
          current = candidate
          next
        end
        rows << current unless current.empty?
        pieces = @font_style.text_width(word) > max ? Text.hard_wrap(word, console_text_width) : [word]
        rows.concat pieces[0..-2]
        current = pieces[-1]
      end
      rows << current unless current.empty?
      rows
    end

    LIST_MARKS = ["** ", "*** ", "**** ", "- ", "| ", "+-"]

    # The lines of a message that are sentences: without blank lines, code blocks, bare headings
    # ("* ERROR:", "** INNER EXCEPTION") and lists (two or more lines in a row under one mark).
    def self.prose_lines message
      lines = message.split("\n").map(&:strip)
      marks = lines.map { |l| LIST_MARKS.find { |m| l.start_with?(m) } }
      kept = []
      in_code = false
      lines.each_with_index do |line, i|
        if line.start_with?("#+begin_")
          in_code = true
          next
        end
        if line.start_with?("#+end_")
          in_code = false
          next
        end
        next if in_code || line.empty? || line.start_with?("#+") || bare_heading?(line) || !words?(line)
        mark = marks[i]
        next if mark && (marks[i - 1] == mark && i > 0 || marks[i + 1] == mark)
        kept << line
      end
      kept
    end

    # Whether a line holds a word at all (a piece of a broken-up quoted character does not).
    def self.words? line
      line.each_char.any? { |c| (c >= "a" && c <= "z") || (c >= "A" && c <= "Z") || (c >= "0" && c <= "9") }
    end

    def self.bare_heading? line
      return false unless line.start_with?("*")
      rest = line.delete("*").strip
      rest = rest[0..-2] if rest.end_with?(":")
      rest.empty? || (rest.length < 40 && rest.upcase == rest && rest.downcase != rest)
    end

    # A line that begins with a place in a game file ("app/main.rb:4:1: syntax error ...").
    def self.game_location? line
      at = line.index(".rb:")
      return false unless at && !line.start_with?("quill/")
      digit = line[at + 4]
      !digit.nil? && digit >= "0" && digit <= "9" && !line[0...at].include?(" ")
    end

    # A shader compiler's error line ("ERROR: ./shaders/glow.hlsl:12: 'x' : unknown variable")
    # as the strip shows it, from the file name on; nil for any other line.
    def self.compiler_location line
      text = line.strip
      text = text[7..-1] if text.start_with?("ERROR: ")
      text = text[2..-1] if text.start_with?("./")
      at = text.index(".hlsl:")
      return nil unless at && !text[0...at].include?(" ")
      digit = text[at + 6]
      !digit.nil? && digit >= "0" && digit <= "9" ? text : nil
    end

    # The sentences of a line that fit in `limit` characters (at least the first one, cut).
    def self.first_sentences line, limit
      return line if line.length <= limit
      cut = nil
      i = 0
      while i < limit
        c = line[i]
        cut = i + 1 if (c == "." || c == "?" || c == "!") && (line[i + 1].nil? || line[i + 1] == " ")
        i += 1
      end
      cut ? line[0, cut] : line[0, limit]
    end

    # The first backtrace line in the game's own files (the runtime's carry their full path).
    def __game_frame__ e
      return nil unless e.is_a?(Exception)
      (e.backtrace || []).map(&:to_s).find do |l|
        l.include?(":") && !l.include?("quill/") && !l.start_with?("(unknown)") && !l.start_with?("(eval)")
      end
    end

    # A line of `char` for framing text in the log, as long as fits left of the hints drawn at
    # the bottom right, so the frame's last line never runs under them.
    def rule char = "="
      w = $grid && $grid.respond_to?(:w) ? $grid.w : 1280
      hints = HINTS.map { |h| @font_style.text_width(h) }.max
      free = w - 10 - 10 - hints - 20
      per_char = @font_style.text_width(char * 10) / 10.0
      count = per_char > 0 ? (free / per_char).floor : console_text_width
      char * count.clamp(1, console_text_width)
    rescue Exception
      char * console_text_width
    end

    # ---- the log ---------------------------------------------------------------------------

    def console_text_width
      (__console_width__ - 20).idiv(@font_style.letter_size[0].to_i.clamp(1, 1000))
    rescue Exception
      100
    end

    def __wrap__ text
      width = console_text_width
      lines = []
      text.split("\n").each do |raw|
        line = raw.rstrip
        if line.length <= width
          lines << line
        else
          line.wrapped_lines(width).each { |w| Text.hard_wrap(w.chomp, width).each { |piece| lines << piece } }
        end
      end
      lines
    end

    def add_text obj, loglevel = -1
      level = loglevel.to_i.clamp(-1, 5)
      text = obj.is_a?(String) ? obj : obj.to_s
      return nil if __echo_returned__?(text, level)
      # The log keeps at most max_log_lines + 1 lines: of a huge text only its end can remain.
      keep = (@max_log_lines + 1) * console_text_width
      text = text.byteslice(text.bytesize - keep, keep) if text.bytesize > keep
      text = Text.clean(text)
      level = 2 if level == -1 && text.start_with?("!c!")
      text = text.byteslice(4, text.bytesize - 4) if text.start_with?("!c!") && text.bytesize >= 4
      lines = __wrap__(text)
      lines = lines.map { |l| "!c!#{level}#{l}" } if level != -1
      return if lines.empty?
      if @repeat_lines == lines && __previous_copy_at_end__?(lines.length)
        @repeat_count += 1
        lines.length.times { @log.pop }
        copy = lines.dup
        copy[-1] = "#{copy[-1]} (#{@repeat_count})"
        copy.each { |l| __append_line__ l }
      else
        @repeat_lines = lines
        @repeat_count = 1
        lines.each { |l| __append_line__ l }
      end
      @repeat_tail = @log.last
      nil
    end

    def __previous_copy_at_end__? count
      @log.length >= count && @log.last.equal?(@repeat_tail)
    end

    def __append_line__ line
      @log.shift while @log.length > @max_log_lines
      @log << line
    end

    def add_sprite obj
      obj[:id] ||= :"id_#{obj[:path]}_#{Time.now.to_i}"
      last = @log.reverse.find { |l| l.is_a?(Hash) }
      if last && last[:id] == obj[:id]
        i = @log.length - 1
        i -= 1 until i < 0 || @log[i].equal?(last)
        @log[i] = obj
      else
        __append_line__ obj
      end
      @repeat_lines = nil
      nil
    end

    def add_primitive obj, global_at: nil
      at = global_at || Kernel.global_tick_count
      (@primitive_queue[at] ||= []) << obj
      nil
    end

    def clear_logs global_at: nil
      @clear_queue << (global_at || Kernel.global_tick_count)
      nil
    end

    def clear
      @log = []
      @archived_log = []
      @repeat_lines = nil
      @log_offset = 0
      nil
    end

    # ---- scrolling -------------------------------------------------------------------------

    def __page_lines__
      grid_h = $grid && $grid.respond_to?(:h) ? $grid.h : 720
      ((grid_h - 4) / @font_style.line_height_px).to_i
    end

    def __scroll_by__ lines
      @log_offset = (@log_offset + lines).clamp(0, [@log.length - 1, 0].max)
    end

    def scroll_to_bottom;  @log_offset = 0; end
    def scroll_up_full;    __scroll_by__(__page_lines__); end
    def scroll_up_half;    __scroll_by__(__page_lines__.idiv(2)); end
    def scroll_down_full;  __scroll_by__(-__page_lines__); end
    def scroll_down_half;  __scroll_by__(-__page_lines__.idiv(2)); end

    # ---- toasts ----------------------------------------------------------------------------

    def toast_extended id = nil, duration = nil, *messages
      unless id.is_a?(Symbol)
        raise ArgumentError, "* ERROR: The signature of toast is ~toast id, *messages~ and id must be a Symbol. For example:\n\n" \
                             "  $loom.console.toast :player_position, \"x: 10\", \"y: 20\"\n"
      end
      now = Kernel.global_tick_count
      return if @visible && @show_reason == :toast && @toast_started_at && now - @toast_started_at < 300
      return if @toast_ids.include?(id)
      unless @toast_tip_shown
        @toast_tip_shown = true
        print_to_console "Use console.perma_toast to show the toast for longer."
      end
      print_to_console "* toast :#{id}"
      wrapped = 0
      messages.each do |m|
        print_to_console "** #{m}"
        wrapped += __wrap__("** #{m}").length
      end
      show :toast
      @toast_started_at = now
      @toast_duration += duration ? duration : 300 + 60 * wrapped
      @toast_ids << id
      @prompt.prefill "$loom.console.hide"
      nil
    end

    def toast id = nil, *messages
      toast_extended id, nil, *messages
    end

    def perma_toast id, messages
      toast_extended id, 600 * 60, *Array(messages)
    end

    def forget_toast_ids
      @toast_ids.clear
      @toast_started_at = nil
      @toast_duration = 0
    end

    # ---- drawing ---------------------------------------------------------------------------

    def __solid__ x, y, w, h, color, alpha
      { x: x, y: y, w: w, h: h, r: color.r, g: color.g, b: color.b, a: alpha, path: :solid, primitive_marker: :sprite }
    end

    def __logo_exists__?
      return @logo_exists unless @logo_exists.nil?
      @logo_exists = !!($loom && $loom.ffi_file.path_exists(@logo))
    end

    def render args
      return if @toggled_at.nil?
      s = slide_progress
      return if s <= 0
      out = args.outputs.reserved
      g = args.grid
      left = g.left
      w = g.w
      h = g.h
      top = g.top
      bottom = top - h * s
      lh = @font_style.line_height_px
      bg = @colors[:background]

      out << __solid__(left, bottom, w, h, bg, bg.a * s)

      entries = []
      line_y = bottom + 2 + lh * 1.5
      y = __render_entries__(entries, @log, @log.length - 1 - @log_offset, left + 10, line_y + 2, top, s)
      if y < top && !@archived_log.empty?
        entries << { x: left, y: y + 2, x2: left + w, y2: y + 2, r: 255, g: 255, b: 255, a: 255 * 0.25 * s, primitive_marker: :line }
        y = __render_entries__(entries, @archived_log, @archived_log.length - 1, left + 10, y + 6, top, s * 0.5)
      end
      # The logo fills the empty space above a short log; it never lies under the log's text.
      logo_y = bottom + h - 120
      if __logo_exists__? && y <= logo_y
        out << { x: left + 20, y: logo_y, w: 100, h: 100, path: @logo, a: 80 * s, primitive_marker: :sprite }
      end

      out.concat @prompt.render(args, x: left + 10, y: bottom + 2, alpha: s)
      out << { x: left, y: line_y, x2: left + w, y2: line_y, r: 255, g: 255, b: 255, a: 255 * s, primitive_marker: :line }
      out.concat entries

      if @log_offset > 0
        out << @font_style.label(x: left + w - 10, y: top - lh - 5, text: "[#{@log_offset}/#{@log.length}]",
                                 color: @colors[:text].mult_alpha(s), alignment_enum: 2)
      end
      HINTS.each_with_index do |hint, i|
        out << @font_style.label(x: left + w - 10, y: bottom + 85 - 25 * i, text: hint,
                                 color: Color.new(80, 80, 80, (255 * s).to_i), alignment_enum: 2)
      end
      __render_error_banner__ out, left, top, w, s if @error_banner
    end

    def __render_error_banner__ out, left, top, w, s
      lh = @font_style.line_height_px
      height = lh * @error_banner.length + 10
      out << __solid__(left, top - height, w, height, Color.new(70, 0, 0), 255 * s)
      @error_banner.each_with_index do |line, i|
        out << @font_style.label(x: left + 10, y: top - 5 - lh * (i + 1), text: line, color: @colors[:error].mult_alpha(s))
      end
    end

    # Draws entries from index `from` downwards (newest first) upward on screen; answers the y
    # above the last one drawn.
    def __render_entries__ out, entries, from, x, y, top, alpha
      i = from
      lh = @font_style.line_height_px
      while i >= 0 && y < top
        entry = entries[i]
        if entry.is_a?(Hash)
          out << entry.merge(x: x, y: y, primitive_marker: entry[:primitive_marker] || :sprite, a: (entry[:a] || 255) * alpha)
          y += (entry[:h] || 0) + 10
        else
          text, color = __line_text_and_color__(entry.to_s)
          out << @font_style.label(x: x, y: y, text: text, color: color.mult_alpha(alpha))
          y += lh
        end
        i -= 1
      end
      y
    end

    def __line_text_and_color__ line
      if line.start_with?("!c!") && line.bytesize >= 4
        level = line.byteslice(3, 1).to_i
        text = line.byteslice(4, line.bytesize - 4)
        color = { 0 => :spam, 1 => :debug, 3 => :warn, 4 => :error, 5 => :unfiltered }[level]
        return [__display_text__(text), @colors[color]] if color
        return [__display_text__(text), color_for_line(text)]
      end
      [__display_text__(line), color_for_line(line)]
    end

    # What the window draws of a log line: without the markup marks, except on the lines that
    # hold typed code and its results. Kept per line, since the same lines are drawn every tick.
    def __display_text__ text
      return text if text.start_with?("-> ") || text.start_with?("=> ")
      @display_cache ||= {}
      shown = @display_cache[text]
      return shown if shown
      @display_cache.clear if @display_cache.length >= 4096
      @display_cache[text] = Text.plain(text)
    end

    def color_for_line line
      stripped = line.strip
      return @colors[:code] if __code_line__?(stripped)
      return @colors[:comment] if stripped.start_with?("# ")
      return @colors[:text] if line.start_with?("|")
      return @colors[:error] if __error_line__?(line)
      if line.start_with?("* INFO: ") && ["reloaded", "exported the", "~require~"].any? { |w| line.include?(w) }
        return @colors[:text].mult_alpha(0.5)
      end
      unless line.include?(".rb")
        return @colors[:header_3] if line.start_with?("*** ")
        return @colors[:header_2] if line.start_with?("** ")
        return @colors[:header] if line.start_with?("* ")
      end
      return @colors[:header] if line.start_with?("====")
      @colors[:text]
    end

    def __code_line__? stripped
      return true if stripped.start_with?("#+begin_src") || stripped.start_with?("#+end_src")
      bare = stripped.delete("*").strip
      bare.start_with?(":") && bare.length > 1 && !bare.include?(" ")
    end

    def __error_line__? line
      lower = line.downcase.gsub("outputsdeprecated", "")
      ERROR_WORDS.any? do |word|
        at = lower.index(word)
        at && (at == 0 || lower[at - 1] != ":")
      end
    end

    # ---- the console button ----------------------------------------------------------------

    def console_button_rect args
      g = args.grid
      { x: g.right - 55, y: g.top - 50 - 50, w: 50, h: 50 }
    end

    # The console's logo at the top right while the console is hidden (never in a production
    # build); a click on it opens the console and is not passed on to the game.
    def console_button_primitive args
      return nil if @visible || @disabled || !__logo_exists__?
      return nil if $loom && $loom.production
      mouse = args.inputs.mouse
      rect = console_button_rect(args)
      if mouse.click && mouse.click.inside_rect?(rect)
        mouse.click = nil if mouse.respond_to?(:click=)
        show
      end
      ButtonSprite.new.merge!(rect).merge!(path: @logo, a: 80, primitive_marker: :sprite)
    end

    # The console button's sprite: drawn in the window, but not in a frame in which the game
    # takes a screenshot of itself (args.outputs.screenshots), so its pictures show only the game.
    class ButtonSprite < Hash
      def draw_override ffi_draw
        outputs = $args && $args.outputs
        return nil if outputs && outputs.respond_to?(:screenshots) && !outputs.screenshots.empty?
        ffi_draw.draw_sprite_hash self
      end
    end
  end
end
