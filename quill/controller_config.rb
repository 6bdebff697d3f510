# The controller configuration screen: a joystick SDL does not know as a gamepad is walked
# through the parts of a standard gamepad, the player tries the result, and the saved mapping
# line turns the joystick into a gamepad in a player slot.
module Loom
  class Controller
    class Config
      # index => [highlight x, highlight y, label, mapping element]
      PARTS = [
        [919, 282, "A button", "a"],
        [960, 323, "B button", "b"],
        [878, 323, "X button", "x"],
        [919, 365, "Y button", "y"],
        [433, 246, "left stick left", "-leftx"],
        [497, 246, "left stick right", "+leftx"],
        [466, 283, "left stick up", "-lefty"],
        [466, 218, "left stick down", "+lefty"],
        [466, 246, "left stick button", "leftstick"],
        [741, 246, "right stick left", "-rightx"],
        [802, 246, "right stick right", "+rightx"],
        [773, 283, "right stick up", "-righty"],
        [773, 218, "right stick down", "+righty"],
        [772, 246, "right stick button", "rightstick"],
        [263, 465, "left shoulder button", "leftshoulder"],
        [263, 503, "left trigger", "lefttrigger"],
        [977, 465, "right shoulder button", "rightshoulder"],
        [977, 503, "right trigger", "righttrigger"],
        [318, 365, "D-pad up", "dpup"],
        [360, 322, "D-pad right", "dpright"],
        [318, 280, "D-pad down", "dpdown"],
        [275, 322, "D-pad left", "dpleft"],
        [570, 402, "select/back button", "back"],
        [619, 448, "guide/home button", "guide"],
        [669, 402, "start button", "start"]
      ].freeze

      AXIS_SWING = 16000
      AXIS_RELEASE = 10000

      attr_reader :disabled, :target, :current_part, :bindings, :used_bindings, :raw_joysticks, :fading

      def initialize runtime
        @runtime = runtime
        @raw_joysticks = {}
        @target = nil
        @disabled = false
        @animation_duration = 90
        @toggled_at = 0
        @fading = 0
        @current_part = 0
        @part_alpha = 0
        @part_alpha_increment = 10
        @joystick_state = { axes: {}, hats: {}, buttons: {} }
        @playing_around = false
        @bindings = []
        @used_bindings = {}
      end

      def disabled= value
        @disabled = value ? true : false
      end

      def playing_around?
        @playing_around
      end

      def should_tick?
        !@target.nil?
      end

      # Whether a joystick is being configured or waits for it; nothing else needs the screen.
      def pending?
        !@target.nil? || !@raw_joysticks.empty?
      end

      # The game's own tick is skipped while a joystick is being configured.
      def active?
        should_tick?
      end

      # ---- raw joystick entries ----------------------------------------------------------

      def rawjoystick_connected jid, joystickname, guid
        return if jid < 0
        @raw_joysticks[jid] = { name: Config.clean_name(joystickname), guid: Config.clean_guid(guid) }
      end

      def rawjoystick_disconnected jid
        return if jid < 0
        if @raw_joysticks.key?(jid)
          @raw_joysticks.delete(jid)
          ffi_misc.close_raw_joystick jid
        end
        return unless @target && @target[0] == jid
        @target[0] = -1
        start_fade(-1)
      end

      # An axis's resting value is read from the joystick when the screen starts listening to
      # it (read_resting_axes); only an axis the joystick did not report takes its first event
      # as its resting value.
      def rawjoystick_axis jid, axis, value
        return unless accepting_input_from?(jid)
        st = (@joystick_state[:axes][axis] ||= { moving: false, startingval: 0, currentval: 0, farthestval: 0 })
        st[:currentval] = value
        unless st[:moving]
          st[:moving] = true
          st[:startingval] = value
          st[:farthestval] = value
        end
        st[:farthestval] = value if (value - st[:startingval]).abs > (st[:farthestval] - st[:startingval]).abs
        swing = st[:farthestval] - st[:startingval]
        return unless swing.abs >= AXIS_SWING && (value - st[:startingval]).abs <= AXIS_RELEASE
        offer "#{st[:farthestval] < 0 ? '-' : '+'}a#{axis}"
      end

      def rawjoystick_hat jid, hat, value
        return unless accepting_input_from?(jid)
        @joystick_state[:hats][hat] = value
        offer "h#{hat}.#{value}" if value != 0
      end

      def rawjoystick_button jid, button, pressed
        return unless accepting_input_from?(jid)
        @joystick_state[:buttons][button] = pressed
        offer "b#{button}" if pressed
      end

      # ---- parts and bindings ------------------------------------------------------------

      def set_binding text
        owner = @used_bindings[text]
        return false if owner && owner != @current_part
        old = @bindings[@current_part]
        @used_bindings.delete(old) if old
        @bindings[@current_part] = text
        @used_bindings[text] = @current_part
        true
      end

      def move_to_different_part index
        @joystick_state[:axes].each_value { |st| st[:farthestval] = st[:startingval] }
        @current_part = index
      end

      def next_part
        if @current_part >= PARTS.length - 1
          @playing_around = true
        else
          move_to_different_part @current_part + 1
        end
      end

      def previous_part
        return if @current_part <= 0
        index = @current_part - 1
        old = @bindings[index]
        @used_bindings.delete(old) if old
        @bindings[index] = nil
        move_to_different_part index
      end

      def choose_target
        return true if @target
        until @raw_joysticks.empty?
          jid = @raw_joysticks.keys.first
          details = @raw_joysticks.delete(jid)
          next unless jid >= 0 && details[:guid]
          @target = [jid, details]
          start_fade 1
          restart_parts
          return true
        end
        false
      end

      # ---- the mapping line ----------------------------------------------------------------

      def build_binding_string
        details = @target ? @target[1] : {}
        Config.mapping_line details[:guid].to_s, details[:name].to_s, @runtime.platform.to_s, @bindings
      end

      # The mapping line for a GUID, a name and the bindings by part index. A stick's two
      # halves bound to the two directions of one axis become a single (maybe inverted) axis.
      def self.mapping_line guid, name, platform, bindings
        pairs = []
        skip = {}
        PARTS.each_with_index do |part, i|
          next if skip[i]
          element = part[3]
          binding = bindings[i]
          if element.start_with?("-") && PARTS[i + 1] && PARTS[i + 1][3] == "+#{element[1..-1]}"
            merged = merge_half_axes(element[1..-1], binding, bindings[i + 1])
            if merged
              pairs << merged
              skip[i + 1] = true
              next
            end
          end
          pairs << "#{element}:#{binding}" if binding
        end
        (["#{guid},#{clean_name(name)},platform:#{platform}"] + pairs).join(",")
      end

      def self.merge_half_axes axis_name, negative, positive
        return nil unless negative && positive
        return nil unless negative.start_with?("-a", "+a") && positive.start_with?("-a", "+a")
        return nil unless negative[2..-1] == positive[2..-1]
        number = negative[2..-1]
        return "#{axis_name}:a#{number}" if negative[0] == "-" && positive[0] == "+"
        return "#{axis_name}:a#{number}~" if negative[0] == "+" && positive[0] == "-"
        nil
      end

      # A device name fit for one field of a mapping line: no control characters or line
      # breaks, and blanks in place of commas (the field separator).
      def self.clean_name name
        out = ""
        name.to_s.each_byte do |b|
          next if b < 32 || b == 127
          out << (b == 44 ? " " : b.chr)
        end
        out
      end

      # A GUID text as SDL writes it (32 hex digits, not all zero), else nil.
      def self.clean_guid guid
        text = guid.to_s.downcase
        return nil unless text.length == 32
        return nil unless text.each_char.all? { |c| "0123456789abcdef".include?(c) }
        return nil if text.each_char.all? { |c| c == "0" }
        text
      end

      # ---- one tick of the screen --------------------------------------------------------

      def calc_fading
        return 255 if @fading == 0
        # The easing chains :flip, :quint, :flip (in) and :flip, :quint (out), worked out here:
        # the general easing helper notes its cost with a backtrace in the log.
        t = ((Kernel.global_tick_count - @toggled_at).to_f / @animation_duration).clamp(0.0, 1.0)
        if @fading == 1
          percent = 1.0 - (1.0 - t)**5
          if percent >= 1.0
            percent = 1.0
            @fading = 0
          end
        else
          percent = (1.0 - t)**5
          if percent <= 0.0
            percent = 0.0
            @fading = 0
          end
        end
        (percent * 255.0).to_i
      end

      def tick args
        return false if @disabled
        if @playing_around
          return true if play_around(args)
        end
        return false unless choose_target

        if @fading == 0
          keys = args.inputs.keyboard.key_down
          if keys.escape
            start_fade(-1)
          elsif keys.backspace
            previous_part
          elsif keys.space
            next_part
          end
        end

        fading_out = @fading == -1
        fade = calc_fading
        read_resting_axes if @fading == 0 && !@axes_at_rest_read
        if fading_out && fade <= 0
          ffi_misc.close_raw_joystick(@target[0]) if @target[0] && @target[0] >= 0
          @target = nil
          return false
        end

        render_basics args, fading_out ? "" : "We don't recognize this controller, so tell us about it!", fade
        return true if fade < 255

        w = args.grid.w
        part = PARTS[@current_part]
        label args, w / 2, 575, "Please press the #{part[2]}."
        render_part_highlight args, @current_part, @part_alpha
        label args, w / 2, 90, "[ESCAPE]: Ignore controller, [BACKSPACE]: Go back one button, [SPACE]: Skip this button"
        unless @runtime.production?
          label args, w / 2, 60, "(You can disable this screen with $loom.disable_controller_config at the top of main.rb)"
        end

        @part_alpha += @part_alpha_increment
        if @part_alpha >= 255
          @part_alpha = 255
          @part_alpha_increment = -10
        elsif @part_alpha <= 0
          @part_alpha = 0
          @part_alpha_increment = 10
        end
        true
      end

      def play_around args
        keys = args.inputs.keyboard.key_down
        if keys.escape
          restart_parts
        elsif keys.space
          save_target
          return false
        end

        render_basics args, "Now play around with the controller, and make sure it feels right!", 255
        label args, args.grid.w / 2, 90, "[ESCAPE]: Reconfigure, [SPACE]: Save this configuration"
        @joystick_state[:axes].each do |axis, st|
          value = st[:currentval]
          render_part_highlight_from_bindstr args, "#{value < 0 ? '-' : '+'}a#{axis}" if value.abs >= AXIS_SWING
        end
        @joystick_state[:hats].each do |hat, value|
          render_part_highlight_from_bindstr args, "h#{hat}.#{value}" if value != 0
        end
        @joystick_state[:buttons].each do |button, pressed|
          render_part_highlight_from_bindstr args, "b#{button}" if pressed
        end
        true
      end

      def render_basics args, msg, fade = 255
        w = args.grid.w
        h = args.grid.h
        prims = args.outputs.primitives
        prims << { x: 0, y: 0, w: w, h: h, path: :solid, r: 255, g: 255, b: 255, a: fade }.sprite!
        prims << { x: 0, y: 0, w: w, h: h, path: "quillmoss-controller.png", angle: 0, a: fade,
                   r: 255, g: 255, b: 255 }.sprite!
        name = @target ? @target[1][:name].to_s : ""
        prims << { x: w / 2, y: 700, text: name, size_enum: 2, alignment_enum: 1,
                   r: 0, g: 0, b: 0, a: fade }.label!
        label args, w / 2, 650, msg unless msg.nil? || msg.empty?
      end

      def render_part_highlight args, part, alpha = 255
        x, y = PARTS[part]
        prims = args.outputs.primitives
        [[0, 41], [1, 43], [2, 45]].each do |inset, size|
          prims << { x: x - inset, y: y - inset, w: size, h: size, r: 255, g: 0, b: 0, a: alpha }.border!
        end
      end

      def render_part_highlight_from_bindstr args, text, alpha = 255
        part = @used_bindings[text]
        render_part_highlight args, part, alpha if part
      end

      private

      def ffi_misc
        @runtime.ffi_misc
      end

      def label args, x, y, text
        args.outputs.primitives << { x: x, y: y, text: text, size_enum: 0, alignment_enum: 1,
                                     r: 0, g: 0, b: 0, a: 255 }.label!
      end

      # Where each axis of the target rests, as SDL has it once the screen has faded in (its
      # events are taken from then on). Read from the joystick, not taken from the first event:
      # a stick pushed at once must not become the resting position. At connection SDL may not
      # have polled the device yet, so the value is read here, after the fade-in.
      def read_resting_axes
        @axes_at_rest_read = true
        values = @target && @target[0] >= 0 ? ffi_misc.raw_joystick_axes(@target[0]) : nil
        return unless values.is_a?(Array)
        values.each_with_index do |v, axis|
          @joystick_state[:axes][axis] = { moving: true, startingval: v, currentval: v, farthestval: v }
        end
      end

      def accepting_input_from? jid
        @target && @target[0] == jid && @fading == 0
      end

      # While the player tries the mapping, input only lights the parts it is bound to.
      def offer text
        return if @playing_around
        next_part if set_binding(text)
      end

      def start_fade direction
        @toggled_at = Kernel.global_tick_count
        @fading = direction
      end

      def restart_parts
        @current_part = 0
        @part_alpha = 0
        @part_alpha_increment = 10
        @joystick_state = { axes: {}, hats: {}, buttons: {} }
        @axes_at_rest_read = false
        @bindings = []
        @used_bindings = {}
        @playing_around = false
      end

      # Saves the mapping, hands the joystick (and any other listed one with the same GUID)
      # over as a gamepad, and fades out.
      def save_target
        line = build_binding_string
        ffi_misc.add_controller_config line
        jid, details = @target
        ffi_misc.convert_rawjoystick_to_controller jid if jid >= 0
        @target[0] = -1
        @raw_joysticks.each do |other, d|
          next unless d[:guid] && d[:guid] == details[:guid]
          ffi_misc.convert_rawjoystick_to_controller other
          d[:guid] = nil
        end
        @playing_around = false
        start_fade(-1)
      end
    end
  end

  class Runtime
    # The runtime's switch for the configuration screen. It runs from the engine's part of the
    # tick, after the draw passes are cleared, so it draws even while the game's tick is skipped.
    module ControllerConfigControl
      def tick_controller_config
        return unless @controller_config.pending?
        return if platform?(:locked_down)
        return if platform == "Steam Deck"
        return if @controller_config.disabled
        return if Kernel.tick_count < 0
        @args.layout.reset if @args.events[:resize_occurred]
        @controller_config.tick @args
      end

      def disable_controller_config!
        @controller_config.disabled = true
      end

      def disable_controller_config
        disable_controller_config!
      end

      def enable_controller_config!
        @controller_config.disabled = false
      end

      def enable_controller_config
        enable_controller_config!
      end
    end
  end
end
