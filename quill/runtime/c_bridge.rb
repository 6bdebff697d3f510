# The host bridge: the methods the host calls with input, window changes and log lines, and the
# runtime's per-tick input hooks. Host positions arrive top-left, y-down; args.inputs holds grid
# coordinates. Input methods record what they receive for replay, and ignore live input while a
# replay feeds them (sender :replay).
module Loom
  class Runtime
    module CBridge
      RAW_CONTROLLER_KEY_LOOKUP = {
        1 => :up, 2 => :down, 3 => :left, 4 => :right, 13 => :start, 14 => :b, 15 => :a, 16 => :x, 17 => :y,
        18 => :l1, 19 => :r1, 20 => :l3, 21 => :r3, 22 => :l2, 23 => :r2, 24 => :directional_up,
        25 => :directional_down, 26 => :directional_left, 27 => :directional_right, 28 => :select, 29 => :home
      }.freeze

      PLAYER_WORDS = [nil, "one", "two", "three", "four"].freeze

      MOUSE_BUTTON_IDS = [:left, :middle, :right, :x1, :x2].freeze

      # ---- shared helpers ----

      def __replay_blocks__? sender
        @recording.is_replaying? && sender != :replay
      end

      def __record__ name, value_1, value_2, value_count, clear_cache = false
        return unless respond_to?(:record_input_history)
        record_input_history name, value_1, value_2, value_count, clear_cache
      end

      def __record_3__ name, value_1, value_2, value_3
        return unless respond_to?(:record_input_history_3_params)
        record_input_history_3_params name, value_1, value_2, value_3
      end

      def __mark_active__ kind
        inputs = @args.inputs
        if inputs.last_active != kind
          inputs.last_active_at = Kernel.tick_count
          inputs.last_active_global_at = Kernel.global_tick_count
        end
        inputs.last_active = kind
      end

      def __inputs_start_text_input__
        return start_text_input if respond_to?(:start_text_input)
        @text_input_enabled = true
        @text_input_enabled_global_at = Kernel.global_tick_count
        @ffi_draw.start_text_input if @ffi_draw.respond_to?(:start_text_input)
        nil
      end

      # Fingers and presses on the left or right half of the screen.
      def __finger_side__ x, y
        half = @args.grid.w / 2
        spot = { x: x, y: y, w: 1, h: 1 }
        if x < half
          @args.inputs.finger_left = spot
        elsif x > half
          @args.inputs.finger_right = spot
        end
      end

      # ---- rates and logs ----

      def current_fps simulation_fps, rendering_fps
        @current_framerate_calc = simulation_fps
        @current_framerate_render = rendering_fps
        nil
      end

      def new_log_entry level, ticks, subsystem, str
        @__pending_log_entry_count__ = 0
        @console.add_text str, level
        nil
      end

      def untransform_mouse_x x
        @args.grid.untransform_x x
      end

      def untransform_mouse_y y
        @args.grid.untransform_y y
      end

      # ---- touch ----

      def finger_down touchid, touchx, touchy, sender = false
        return nil if __replay_blocks__?(sender)
        __record_3__ :finger_down, touchid, touchx, touchy
        x = untransform_mouse_x touchx
        y = untransform_mouse_y touchy
        inputs = @args.inputs
        touch_count_before = inputs.touch.length
        finger = (inputs.touch[touchid] ||= FingerTouch.new)
        finger.moved = true
        finger.down_at = Kernel.tick_count
        finger.moved_at = Kernel.tick_count
        finger.previous_x = x
        finger.previous_y = y
        finger.x = x
        finger.y = y
        finger.touch_order = increase_touch_count
        finger.global_down_at = Kernel.global_tick_count
        finger.global_moved_at = Kernel.global_tick_count
        inputs.finger_one = finger if finger.touch_order == 0
        inputs.finger_two = finger if finger.touch_order == 1
        __finger_side__ x, y
        __mark_active__ :mouse
        inputs.mouse_touch[:tracking_speed] = 0.1 if inputs.touch.length > 1
        __simulate_mouse_move_for_touches__ touch_count_before
        if inputs.touch.length == 1
          mouse_button_pressed 1
        elsif inputs.touch.length == 2
          inputs.pinch_zoom = 0
        end
        nil
      end

      # The mouse follows the centre of the touches, smoothly once several fingers are involved.
      def __simulate_mouse_move_for_touches__ touch_count_before
        inputs = @args.inputs
        fingers = inputs.touch.values
        return nil if fingers.empty?
        cx = fingers.inject(0) { |sum, f| sum + f.x } / fingers.length.to_f
        cy = fingers.inject(0) { |sum, f| sum + f.y } / fingers.length.to_f
        hx = @args.grid.transform_x cx
        hy = @args.grid.transform_y cy
        mt = inputs.mouse_touch
        if fingers.length == 1 && touch_count_before == 0
          mt[:x] = hx
          mt[:y] = hy
        else
          speed = mt[:tracking_speed]
          mt[:x] += (hx - mt[:x]) * speed
          mt[:y] += (hy - mt[:y]) * speed
        end
        mouse_move mt[:x], mt[:y]
      end

      def finger_move touchid, touchx, touchy, sender = false
        return nil if __replay_blocks__?(sender)
        __record_3__ :finger_move, touchid, touchx, touchy
        inputs = @args.inputs
        finger = inputs.touch[touchid]
        return nil unless finger
        x = untransform_mouse_x touchx
        y = untransform_mouse_y touchy
        finger.moved = true
        finger.moved_at = Kernel.tick_count
        finger.previous_x = finger.x
        finger.previous_y = finger.y
        finger.x = x
        finger.y = y
        finger.global_moved_at = Kernel.global_tick_count
        inputs.finger_one = finger if finger.touch_order == 0
        inputs.finger_two = finger if finger.touch_order == 1
        mt = inputs.mouse_touch
        mt[:tracking_speed] += (1.0 - mt[:tracking_speed]) * 0.1 if inputs.touch.length <= 1
        __finger_side__ x, y
        __mark_active__ :mouse
        if inputs.touch.length == 2
          fingers = inputs.touch.values
          a = fingers.first
          b = fingers.last
          before = Math.sqrt((a.previous_x - b.previous_x) ** 2 + (a.previous_y - b.previous_y) ** 2)
          now = Math.sqrt((a.x - b.x) ** 2 + (a.y - b.y) ** 2)
          inputs.pinch_zoom = before - now
          mouse_wheel 0, inputs.pinch_zoom / __mouse_wheel_to_pinch_zoom_ratio__.to_f, false
        else
          inputs.pinch_zoom = 0
        end
        __simulate_mouse_move_for_touches__ inputs.touch.length
        nil
      end

      def __mouse_wheel_to_pinch_zoom_ratio__
        25
      end

      def finger_up touchid, sender = false
        return nil if __replay_blocks__?(sender)
        __record__ :finger_up, touchid, 0, 1
        inputs = @args.inputs
        finger = inputs.touch[touchid]
        if finger
          half = @args.grid.w / 2
          if finger.x < half
            inputs.finger_left = nil
          elsif finger.x > half
            inputs.finger_right = nil
          end
          inputs.touch.delete touchid
          inputs.finger_one = nil if finger.touch_order == 0
          inputs.finger_two = nil if finger.touch_order == 1
        end
        if inputs.touch.empty?
          reset_touch_count
          inputs.finger_one = nil
          inputs.finger_two = nil
          inputs.finger_left = nil
          inputs.finger_right = nil
        end
        __mark_active__ :mouse
        if inputs.touch.empty?
          mouse_button_up 1
        else
          inputs.multi_touch_finger_up_at = Kernel.tick_count
        end
        inputs.pinch_zoom = 0
        nil
      end

      # ---- mouse ----

      def mouse_move_relative x, y, relative_x, relative_y, sender = false
        return nil if __replay_blocks__?(sender)
        __record__ :mouse_move, x, y, 2
        __mouse_move_relative_with_untransformed_points_ untransform_mouse_x(x), untransform_mouse_y(y),
                                                         relative_x, -relative_y, sender
      end

      def __mouse_move_relative_with_untransformed_points_ x, y, relative_x, relative_y, sender = false
        inputs = @args.inputs
        mouse = inputs.mouse
        mouse.active = Kernel.tick_count
        mouse.moved = MousePoint.new(x, y)
        # Within one tick, previous stays where the mouse was at the end of the last tick.
        if Kernel.tick_count < 0 || mouse.global_moved_at != Kernel.global_tick_count
          mouse.previous_x = mouse.x
          mouse.previous_y = mouse.y
        end
        mouse.x = x
        mouse.y = y
        if @mouse_grab == 2
          mouse.relative_x = relative_x
          mouse.relative_y = relative_y
        else
          mouse.relative_x = x - mouse.previous_x
          mouse.relative_y = y - mouse.previous_y
        end
        mouse.moved_at = Kernel.tick_count
        mouse.global_moved_at = Kernel.global_tick_count
        __mark_active__ :mouse
        unless platform?(:touch)
          [inputs.finger_left, inputs.finger_right].each do |spot|
            next unless spot
            spot[:x] = x
            spot[:y] = y
          end
        end
        mouse.buttons.each do |button|
          button.x = x
          button.y = y
          button.relative_x = mouse.relative_x
          button.relative_y = mouse.relative_y
        end
        nil
      end

      def mouse_move x, y, sender = false
        mouse_move_relative x, y, 0, 0, sender
      end

      def __position_xy__ position
        return [position[0], position[1]] if position.is_a?(Array)
        return [position[:x], position[:y]] if position.is_a?(Hash)
        [position.x, position.y]
      end

      def simulate_mouse_clicks positions
        at = Kernel.tick_count + 1
        mouse = @args.inputs.mouse
        positions.each do |position|
          x, y = __position_xy__(position)
          schedule_callback(at) do
            mouse.x = x
            mouse.y = y
            mouse_button_pressed 1
          end
          schedule_callback(at + 7) do
            mouse.x = x
            mouse.y = y
            mouse_button_up 1
          end
          at += 37
        end
        nil
      end

      def update_mouse_buttons bits
        mouse = @args.inputs.mouse
        mouse.active = Kernel.tick_count
        mouse.button_bits = bits
        mouse.button_left = bits & 1 != 0
        mouse.button_middle = bits & 2 != 0
        mouse.button_right = bits & 4 != 0
        mouse.button_x1 = bits & 8 != 0
        mouse.button_x2 = bits & 16 != 0
        __mark_active__ :mouse
        nil
      end

      # Button numbers come from the host; only the ones that fit the bit mask change it.
      def __mouse_button_bit__ button
        return 0 unless button.is_a?(Integer) && button >= 1 && button <= 30
        1 << (button - 1)
      end

      def __mouse_button__ button
        return nil unless button.is_a?(Integer) && button >= 1 && button <= 5
        @args.inputs.mouse.buttons.send(MOUSE_BUTTON_IDS[button - 1])
      end

      def mouse_button_pressed button, sender = false
        return nil if __replay_blocks__?(sender)
        __record__ :mouse_button_pressed, button, 0, 1
        mouse = @args.inputs.mouse
        x = mouse.x
        y = mouse.y
        __input_changes__.deliver([:mouse, button], true) { __mouse_button_pressed_at__ button, x, y }
      end

      # The press where the mouse was when it arrived, also when it is delivered a tick later.
      def __mouse_button_pressed_at__ button, x, y
        inputs = @args.inputs
        mouse = inputs.mouse
        update_mouse_buttons mouse.button_bits | __mouse_button_bit__(button)
        mouse.active = Kernel.tick_count
        __mark_active__ :mouse
        if button == 1 && !platform?(:touch)
          half = @args.grid.w / 2
          spot = { x: x, y: y, w: 1, h: 1 }
          if x < half
            inputs.finger_left = spot
            inputs.finger_right = nil
          elsif x > half
            inputs.finger_right = spot
            inputs.finger_left = nil
          end
        end
        target = __mouse_button__(button)
        if target
          target.click = MousePoint.new(x, y)
          target.click_at = Kernel.tick_count
          target.global_click_at = Kernel.global_tick_count
        end
        nil
      end

      def mouse_pressed x, y, sender = false
        @args.inputs.mouse.active = Kernel.tick_count
        mouse_button_pressed 1, sender
        __mark_active__ :mouse
        nil
      end

      def mouse_button_up button, sender = false
        return nil if __replay_blocks__?(sender)
        mouse = @args.inputs.mouse
        mouse.active = Kernel.tick_count
        __record__ :mouse_button_up, button, 0, 1
        x = mouse.x
        y = mouse.y
        __input_changes__.deliver([:mouse, button], false) { __mouse_button_up_at__ button, x, y }
      end

      def __mouse_button_up_at__ button, x, y
        inputs = @args.inputs
        mouse = inputs.mouse
        mouse.active = Kernel.tick_count
        update_mouse_buttons mouse.button_bits & ~__mouse_button_bit__(button)
        __mark_active__ :mouse
        if button == 1 && !platform?(:touch)
          inputs.finger_left = nil
          inputs.finger_right = nil
        end
        target = __mouse_button__(button)
        if target
          target.up = MousePoint.new(x, y)
          target.up_at = Kernel.tick_count
          target.global_up_at = Kernel.global_tick_count
        end
        nil
      end

      def mouse_up x, y, sender = false
        @args.inputs.mouse.active = Kernel.tick_count
        mouse_button_up 1, sender
        __mark_active__ :mouse
        nil
      end

      # Several wheel events of one tick add up; the mouse's clear resets the wheel every tick.
      def mouse_wheel x, y = 0, inverted = false, sender = false
        return nil if __replay_blocks__?(sender)
        inputs = @args.inputs
        mouse = inputs.mouse
        mouse.active = Kernel.tick_count
        __record_3__ :mouse_wheel, x, y, inverted
        if mouse.wheel.nil?
          mouse.wheel = { x: x, y: y, inverted: inverted, created_at: Kernel.tick_count,
                          global_created_at: Kernel.global_tick_count }
        else
          mouse.wheel[:x] += x
          mouse.wheel[:y] += y
        end
        mouse.wheel[:created_at] = Kernel.tick_count
        mouse.wheel[:created_at_time] = Kernel.global_tick_count
        __mark_active__ :mouse
        inputs.pinch_zoom = mouse.wheel[:y] * __mouse_wheel_to_pinch_zoom_ratio__ unless platform?(:touch)
        nil
      end

      # ---- text and keyboard ----

      def textinput str, sender = false
        return nil if __replay_blocks__?(sender)
        __record__ :textinput, str, 0, 1
        __inputs_start_text_input__ unless @text_input_enabled
        @args.inputs.text << str
        __typed__ [:text, str] unless sender == :replay
        nil
      end

      # The names of a key that a key set holds: a key the table has no name for (an umlaut, a
      # letter of another alphabet) reaches the game as its character and raw key alone.
      def __key_names__ raw_key, modifier
        names = KeyboardKeys.sdl_to_key(raw_key, modifier)
        return nil unless names || KeyboardKeys.char_key?(raw_key)
        (names || []).select { |name| KeyboardKeys.key_name?(name) }
      end

      def key_down_in_game raw_key, modifier
        keyboard = @args.inputs.keyboard
        keyboard.key_down.keycodes[raw_key] = Kernel.tick_count
        names = __key_names__(raw_key, modifier)
        return nil unless names
        if !KeyboardKeys.sdl_modifier_key?(raw_key) && keyboard.shift
          names += names.map { |n| KeyboardKeys.shift_char_to_char_hash[n] }
        end
        names = names.compact.uniq
        held = keyboard.key_held.__truthy_keys_including_raw_key_and_char__
        fresh = names - held
        keyboard.active = Kernel.tick_count
        keyboard.key_down.char = KeyboardKeys.char_with_shift(raw_key, modifier)
        keyboard.key_down.raw_key = raw_key
        keyboard.key_down.set fresh, Kernel.tick_count
        # A held key's repeats refresh key_repeat, never key_down.
        keyboard.key_repeat.set names, Kernel.tick_count
        __mark_active__ :keyboard
        nil
      end

      def key_up_in_game raw_key, modifier, sender = false
        keyboard = @args.inputs.keyboard
        keyboard.key_up.keycodes[raw_key] = Kernel.tick_count
        names = __key_names__(raw_key, modifier)
        return nil unless names
        names = names.uniq
        if KeyboardKeys.sdl_modifier_key?(raw_key)
          # Releasing shift also releases the shifted characters it made ("!" after "1").
          if KeyboardKeys.sdl_shift_key?(raw_key)
            names += keyboard.key_held.truthy_keys.map { |k| KeyboardKeys.char_to_shift_char_hash[k] }
          end
        else
          # Releasing "1" while shift is down also releases the "one" it pressed with "!".
          names += names.map { |n| KeyboardKeys.shift_char_to_char_hash[n] }
          names -= KeyboardKeys.sdl_modifier_key_methods(modifier)
        end
        names = names.compact.uniq
        keyboard.active = Kernel.tick_count
        keyboard.key_up.char = KeyboardKeys.char_with_shift(raw_key, modifier)
        keyboard.key_up.raw_key = raw_key
        keyboard.key_up.set names, Kernel.tick_count
        __mark_active__ :keyboard
        nil
      end

      def __console_toggle_keys__
        return [] unless @console.respond_to?(:console_toggle_keys)
        @console.console_toggle_keys || []
      end

      # Whether the key of that name opens the console (and so stops a replay).
      def __console_toggle_key__? name
        return false unless name
        toggles = __console_toggle_keys__
        toggles.include?(:"#{name}!") || toggles.include?("#{name}!")
      end

      def __replay_ignores_live_key__? sender
        @recording.is_replaying? && @console.hidden? && sender != :replay
      end

      def scancode_down_raw raw_scancode, modifier, sender = false
        return nil if @slowmo_debounce
        code = raw_scancode.to_i
        name = KeyboardKeys.scancode_to_method_hash[code]
        # The same key has arrived through key_down_raw, which stops a replay by what the key
        # types; a console key known only by its place (the key left of 1 on a German layout,
        # which types no backtick) stops it here.
        if __replay_ignores_live_key__?(sender)
          return nil unless __console_toggle_key__?(name)
          @recording.stop_replay if @recording.respond_to?(:stop_replay)
        end
        __record__ :scancode_down_raw, raw_scancode, modifier, 2, true
        # The host reports a key's scancode right after its key code.
        last = __typed_input__[-1]
        last[3] = code if sender != :replay && last && last[0] == :key && last[3].nil?
        __input_changes__.deliver([:scancode, code], true) do
          keyboard = @args.inputs.keyboard
          keyboard.key_down.send(:"#{name}=", Kernel.tick_count) if name && !keyboard.key_held.send(name)
        end
      end

      def key_down_raw raw_key, modifier, sender = false
        return nil if @slowmo_debounce
        raw_key = raw_key.to_i
        if __replay_ignores_live_key__?(sender)
          char = KeyboardKeys.char_with_shift(raw_key, modifier)
          first = KeyboardKeys.char_to_method(char, raw_key).first
          return nil unless __console_toggle_key__?(first) || (char == "r" && modifier == 64)
          @recording.stop_replay if @recording.respond_to?(:stop_replay)
        end
        __record__ :key_down_raw, raw_key, modifier, 2, true
        __typed__ [:key, raw_key, modifier.to_i, nil] unless sender == :replay
        # A key pressed with modifiers holds them: their releases come in a later tick, so
        # the game sees the key with the modifiers that were down when it went down.
        holds = KeyboardKeys.sdl_modifier_key?(raw_key) ? nil : KeyboardKeys.modifier_bits(modifier.to_i)
        __input_changes__.deliver(raw_key, true, holds: holds) { key_down_in_game raw_key, modifier }
      end

      def key_up_raw raw_key, modifier, sender = false
        return nil if __replay_ignores_live_key__?(sender)
        __record__ :key_up_raw, raw_key, modifier, 2
        code = raw_key.to_i
        __input_changes__.deliver(code, false, after: KeyboardKeys.modifier_key_bit(code)) { key_up_in_game code, modifier }
      end

      # Key presses and typed text in the order they arrived since the last tick, for the
      # console, which edits its prompt in that order: [:text, string] or [:key, raw key,
      # modifier, scancode].
      def __typed_input__
        @__typed_input__ ||= []
      end

      def __typed__ entry
        __typed_input__ << entry
      end

      def scancode_up_raw raw_scancode, modifier, sender = false
        return nil if __replay_ignores_live_key__?(sender)
        __record__ :scancode_up_raw, raw_scancode, modifier, 2
        code = raw_scancode.to_i
        name = KeyboardKeys.scancode_to_method_hash[code]
        __input_changes__.deliver([:scancode, code], false) do
          @args.inputs.keyboard.key_up.send(:"#{name}=", Kernel.tick_count) if name
        end
      end

      # ---- controllers ----

      def controller_key_event player_num, raw_key, event, sender = false
        return nil if __replay_blocks__?(sender)
        __record__ :"#{event}_player_#{PLAYER_WORDS[player_num]}", raw_key, 0, 1
        label = RAW_CONTROLLER_KEY_LOOKUP.fetch(raw_key.to_i)
        unless [:key_down, :key_held, :key_up].include?(event)
          raise "  * ERROR:\n  Layout#set_key failed for player_num: #{player_num}, raw_key: #{raw_key}, event: #{event}.\n\n"
        end
        __input_changes__.deliver([:controller, player_num, raw_key.to_i], event != :key_up) do
          __controller_key_event_now__ player_num, label, event
        end
      end

      def __controller_key_event_now__ player_num, label, event
        controller = @args.inputs.controllers[player_num - 1]
        controller.active = Kernel.tick_count
        case event
        when :key_down
          controller.activate_down label
        when :key_held
          unless controller.key_held.send(label)
            # A press reported in this tick stays a press.
            if controller.key_down.send(label) == Kernel.tick_count
              controller.activate_down label
            else
              controller.activate_held label
            end
          end
        when :key_up
          controller.activate_up label
        end
        __mark_active__ :controller
        nil
      end

      def controller_key_down player_num, raw_key, sender = false
        controller_key_event player_num, raw_key, :key_down, sender
      end

      def controller_key_held player_num, raw_key, sender = false
        controller_key_event player_num, raw_key, :key_held, sender
      end

      def controller_key_up player_num, raw_key, sender = false
        controller_key_event player_num, raw_key, :key_up, sender
      end

      def window_keyboard_focus_changed gained
        @args.inputs.keyboard.has_focus = platform?(:locked_down) ? true : gained
        nil
      end

      def window_mouse_focus_changed gained
        @args.inputs.mouse.has_focus = platform?(:locked_down) ? true : gained
        nil
      end

      def analog_to_perc value
        (value.to_f / 32767).round(2)
      end

      def reset_controller_last_active_if_needed
        inputs = @args.inputs
        return nil unless inputs.last_active == :controller
        inputs.last_active = platform?(:mobile) ? :mouse : :keyboard
        inputs.last_active_at = Kernel.tick_count
        nil
      end

      (1..4).each do |player|
        word = PLAYER_WORDS[player]

        define_method(:"controller_#{word}_connected") do |name|
          controller = @args.inputs.controllers[player - 1]
          controller.connected = true
          controller.name = name
          nil
        end

        define_method(:"controller_#{word}_disconnected") do
          @args.inputs.controllers[player - 1].connected = false
          reset_controller_last_active_if_needed
        end

        # The names that controller-key history entries replay.
        [:key_down, :key_held, :key_up].each do |event|
          define_method(:"#{event}_player_#{word}") do |raw_key, sender = false|
            controller_key_event player, raw_key, event, sender
          end
        end
      end

      def __controller_analog_set_last_active_if_needed__ controller, raw_value
        return nil if raw_value.abs <= controller.analog_dead_zone
        unless controller.active
          controller.active = true
          controller.active_at = Kernel.tick_count
          controller.active_global_at = Kernel.global_tick_count
        end
        __mark_active__ :controller
      end

      # The host reports every stick on every step; only changes get past the first comparison.
      def __controller_analog__ name, player, stick, axis, value, sender
        return nil if __replay_blocks__?(sender)
        ivar = :"@previous_#{name}"
        return nil if instance_variable_get(ivar) == value
        instance_variable_set(ivar, value)
        __record__ name, value, 0, 1
        controller = @args.inputs.controllers[player - 1]
        __controller_analog_set_last_active_if_needed__ controller, value
        value = 0 if value.abs <= controller.analog_dead_zone
        # SDL's y grows downward; the controller's grows upward.
        value = -value if axis == :y
        controller.send(:"#{stick}_analog_#{axis}_raw=", value)
        controller.send(:"#{stick}_analog_#{axis}_perc=", analog_to_perc(value))
        nil
      end

      [:left, :right].each do |stick|
        [:x, :y].each do |axis|
          (1..4).each do |player|
            name = :"#{stick}_analog_#{axis}_player_#{player}"
            define_method(name) do |value, sender = false|
              __controller_analog__ name, player, stick, axis, value, sender
            end
          end
        end
      end

      def background_color
        @args.outputs.background_color
      end

      # ---- raw joysticks and poses ----

      [:rawjoystick_connected, :rawjoystick_disconnected, :rawjoystick_axis, :rawjoystick_hat,
       :rawjoystick_button].each do |m|
        define_method(m) do |*values|
          @controller_config.send(m, *values) if @controller_config.respond_to?(m)
          nil
        end
      end

      def __set_pose__ pose, x, y, z, orientation_x, orientation_y, orientation_z
        pose[:position] = { x: x, y: y, z: z }
        pose[:orientation] = { x: orientation_x, y: orientation_y, z: orientation_z }
        nil
      end

      def left_controller_position x, y, z, orientation_x, orientation_y, orientation_z
        __set_pose__ @args.inputs.controller_one.left_hand, x, y, z, orientation_x, orientation_y, orientation_z
      end

      def right_controller_position x, y, z, orientation_x, orientation_y, orientation_z
        __set_pose__ @args.inputs.controller_one.right_hand, x, y, z, orientation_x, orientation_y, orientation_z
      end

      def headset_position x, y, z, orientation_x, orientation_y, orientation_z
        __set_pose__ @args.inputs.headset, x, y, z, orientation_x, orientation_y, orientation_z
      end

      # ---- window ----

      def __grid_set__ grid, name, value
        writer = :"#{name}="
        if grid.respond_to?(writer)
          grid.send(writer, value)
        else
          grid.instance_variable_set(:"@#{name}", value)
        end
      end

      def __orientation_flips__? grid, ratio
        supported = grid.respond_to?(:supported_orientations) ? grid.supported_orientations : nil
        return false unless supported && supported.include?(:landscape) && supported.include?(:portrait)
        (@orientation == :landscape && ratio < 0.8) || (@orientation == :portrait && ratio > 0.8)
      end

      def windowevent_size_changed orientation_w, orientation_h, window_w, window_h, allscreen_w_px, allscreen_h_px,
                                   allscreen_offset_x_px, allscreen_offset_y_px, native_scale, texture_scale_enum,
                                   render_scale, high_dpi_scale, refresh_rate, aspect_hash
        g = @args.grid
        ratio = allscreen_h_px == 0 ? 0.0 : allscreen_w_px.to_f / allscreen_h_px
        flipped = __orientation_flips__?(g, ratio)
        if flipped
          @args.events[:orientation_changed] = true
          g.orientation_changed = true
          @orientation = @orientation == :landscape ? :portrait : :landscape
        end

        if aspect_hash.is_a?(Hash)
          g.aspect_mode = aspect_hash[:aspect_mode]
          g.aspect_size = aspect_hash[:aspect_size]
          g.__aspect_ratio_w__ = aspect_hash[:aspect_ratio_w]
          g.__aspect_ratio_h__ = aspect_hash[:aspect_ratio_h]
        end

        g.allscreen_w_pt = window_w
        g.allscreen_h_pt = window_h
        g.native_scale = native_scale
        g.render_scale = render_scale
        g.high_dpi_scale = high_dpi_scale
        g.refresh_rate = refresh_rate
        g.texture_scale_enum = texture_scale_enum
        g.texture_scale = texture_scale_enum.to_f / 100
        g.allscreen_w_px = allscreen_w_px
        g.allscreen_h_px = allscreen_h_px
        __grid_set__ g, :allscreen_offset_x_px, allscreen_offset_x_px
        __grid_set__ g, :allscreen_offset_y_px, allscreen_offset_y_px

        w = orientation_w
        h = orientation_h
        g.w = w
        g.h = h
        # The origin is applied again once the grid has its new size, so its centre follows the flip.
        if flipped
          if g.origin_name == :bottom_left
            g.origin_bottom_left! force: true
          else
            g.origin_center! force: true
          end
          Layout.orientation_changed! if Layout.respond_to?(:orientation_changed!)
        end
        w_px = (w * render_scale).ceil
        h_px = (h * render_scale).ceil
        g.w_px = w_px
        g.h_px = h_px

        allscreen_w = (allscreen_w_px / render_scale).ceil
        allscreen_h = (allscreen_h_px / render_scale).ceil
        offset_x = (allscreen_offset_x_px / render_scale).ceil
        offset_x += (allscreen_w_px / render_scale - (w + 2 * offset_x)).ceil
        offset_y = (allscreen_offset_y_px / render_scale).ceil
        offset_y += (allscreen_h_px / render_scale - (h + 2 * offset_y)).ceil
        g.allscreen_w = allscreen_w
        g.allscreen_h = allscreen_h
        g.allscreen_offset_x = offset_x
        g.allscreen_offset_y = offset_y

        allscreen_left_px = -allscreen_offset_x_px
        allscreen_bottom_px = -allscreen_offset_y_px
        allscreen_left = -offset_x
        allscreen_bottom = -offset_y
        left_px = 0
        bottom_px = 0
        left = 0
        bottom = 0
        if g.origin_name == :center
          allscreen_left_px -= (w_px / 2).ceil
          left_px -= (w_px / 2).ceil
          allscreen_bottom_px -= (h_px / 2).ceil
          bottom_px -= (h_px / 2).ceil
          allscreen_left -= (w / 2).ceil
          left -= (w / 2).ceil
          allscreen_bottom -= (h / 2).ceil
          bottom -= (h / 2).ceil
        end
        __grid_set__ g, :allscreen_left_px, allscreen_left_px
        __grid_set__ g, :allscreen_bottom_px, allscreen_bottom_px
        __grid_set__ g, :allscreen_right_px, allscreen_left_px + allscreen_w_px
        __grid_set__ g, :allscreen_top_px, allscreen_bottom_px + allscreen_h_px
        g.allscreen_left = allscreen_left
        g.allscreen_bottom = allscreen_bottom
        g.allscreen_right = allscreen_left + allscreen_w
        g.allscreen_top = allscreen_bottom + allscreen_h
        g.left_px = left_px
        g.bottom_px = bottom_px
        g.right_px = left_px + w_px
        g.top_px = bottom_px + h_px
        g.left = left
        g.bottom = bottom
        g.right = left + w
        g.top = bottom + h

        if g.origin_name == :center
          g.render_origin_x = w / 2
          g.render_origin_y = h / 2
        else
          g.render_origin_x = 0
          g.render_origin_y = h
        end

        $layout.reset if $layout
        @args.events[:resize_occurred] = true if Kernel.tick_count > 0
        nil
      end

      def a11y_changed enabled
        @a11y_enabled = enabled
        nil
      end

      # Screen-reader presses wait in order; each reaches args.inputs.a11y in a tick of its own.
      A11Y_ACTIVATIONS_WAITING = 64
      # Ticks from one press's delivery to the next: the emulated click of a press (mouse down
      # five ticks after it, up at ten) ends before the next press moves the mouse.
      A11Y_ACTIVATION_SPACING = 11

      def raw_event event
        events = @args.events
        (events[:raw] ||= []) << event
        if event.is_a?(Hash) && event[:type] == :a11y_activation_event
          queue = (@a11y_activations ||= [])
          queue << event if queue.length < A11Y_ACTIVATIONS_WAITING
        end
        nil
      end

      # The oldest waiting press becomes this tick's args.inputs.a11y.
      def a11y_deliver_activation
        queue = @a11y_activations
        return if !queue || queue.empty?
        return if @a11y_activation_delivered_at && Kernel.global_tick_count - @a11y_activation_delivered_at < A11Y_ACTIVATION_SPACING &&
                  Kernel.global_tick_count >= @a11y_activation_delivered_at
        event = queue.shift
        @a11y_activation_delivered_at = Kernel.global_tick_count
        a11y = @args.inputs.a11y
        a11y[:activated] = true
        a11y[:activated_at] = Kernel.tick_count
        a11y[:activated_global_at] = Kernel.global_tick_count
        a11y[:activated_global_at_raw] = event[:activated_global_at]
        a11y[:activated_id] = event[:activated_id]
      end

      # ---- the runtime's per-tick input hooks ----

      def inputs_tick_before
        return nil if @slowmo_debounce
        keyboard = @args.inputs.keyboard
        # A name released in this tick is neither down nor held. One key's press and release never
        # share a tick (InputChanges), but names do: `shift` is pressed by one shift key and
        # released by the other, and releasing shift releases the characters it shifted.
        released = keyboard.key_up.truthy_keys
        keyboard.key_down.set released, nil
        keyboard.key_held.set released, nil

        [keyboard.key_down, keyboard.key_held, keyboard.key_up].each do |keys|
          keys.keycodes.keys.each { |code| keys.keycodes.delete(code) unless keys.keycodes[code] }
        end
        keyboard.key_up.keycodes.each_key do |code|
          keyboard.key_down.keycodes.delete code
          keyboard.key_held.keycodes.delete code
        end

        __inputs_ctrl_r__ keyboard if @reset_via_ctrl_r
        a11y_inputs_tick_before
        nil
      end

      def __inputs_ctrl_r__ keyboard
        return unless keyboard.key_down.r
        control = keyboard.key_down_or_held?(:control)
        shift = keyboard.key_down_or_held?(:shift)
        meta = keyboard.key_down_or_held?(:meta)
        if (control && shift) || (control && meta) || (meta && shift)
          reboot
        elsif control
          if @a11y_emulation.respond_to?(:enabled?) && @a11y_emulation.enabled?
            @a11y_emulation.disable_via_ctrl_r! if @a11y_emulation.respond_to?(:disable_via_ctrl_r!)
            @args.inputs.clear
          elsif @console.visible?
            reset
          else
            reset_next_tick
          end
        end
      end

      def a11y_inputs_tick_before
        a11y_deliver_activation
        @a11y_emulation.tick_before if @a11y_emulation.respond_to?(:tick_before)
        a11y = @args.inputs.a11y
        id = a11y[:activated_id]
        # A press is acted on in the tick it is delivered, whenever the render thread saw it.
        return nil unless a11y[:activated_global_at] == Kernel.global_tick_count && id && !id.to_s.empty?
        processed = @args.outputs.respond_to?(:a11y_processed) ? @args.outputs.a11y_processed : nil
        entry = processed && processed[id]
        return nil unless entry
        rect = entry.is_a?(Hash) && entry[:rect] ? entry[:rect] : entry
        cx = (rect[:x] || 0) + (rect[:w] || 0) / 2
        cy = (rect[:y] || 0) + (rect[:h] || 0) / 2
        __mouse_move_relative_with_untransformed_points_ cx, cy, 0, 0
        at = Kernel.tick_count
        on_tick_count(at + 5) { mouse_button_pressed 1 }
        on_tick_count(at + 10) { mouse_button_up 1 }
        nil
      end

      def a11y_enable!
        @a11y_emulation.enable! if @a11y_emulation.respond_to?(:enable!)
      end

      def a11y_disable!
        @a11y_emulation.disable! if @a11y_emulation.respond_to?(:disable!)
      end

      def a11y_enabled?
        emulated = @a11y_emulation.respond_to?(:enabled?) && @a11y_emulation.enabled?
        emulated || !!@a11y_enabled
      end

      def inputs_tick_after
        inputs = @args.inputs
        inputs.keyboard.key_held.char = inputs.keyboard.key_down.char
        @args.outputs.tick_a11y if @args.outputs.respond_to?(:tick_a11y)
        @a11y_emulation.tick_after if @a11y_emulation.respond_to?(:tick_after)
        fingers = inputs.touch.values
        unless fingers.empty?
          cx = fingers.inject(0) { |sum, f| sum + f.x } / fingers.length.to_f
          cy = fingers.inject(0) { |sum, f| sum + f.y } / fingers.length.to_f
          mt = inputs.mouse_touch
          mt[:x] += (@args.grid.transform_x(cx) - mt[:x]) * 0.1
          mt[:y] += (@args.grid.transform_y(cy) - mt[:y]) * 0.1
          mouse_move mt[:x], mt[:y]
        end
        clear_inputs
      end

      def clear_inputs
        @reloaded_files.clear if @reloaded_files.respond_to?(:clear)
        @files_reloaded.clear if @files_reloaded.respond_to?(:clear)
        __typed_input__.clear
        return nil if @slowmo_debounce
        inputs = @args.inputs
        keyboard = inputs.keyboard
        tick = Kernel.tick_count

        keyboard.last_directional_vector = keyboard.directional_vector
        keyboard.last_directional_vector_wasd = keyboard.directional_vector_wasd
        keyboard.last_directional_vector_arrow = keyboard.directional_vector_arrow
        held = keyboard.key_held
        held_vector = held.directional_vector
        held_wasd = held.directional_vector_wasd
        held_arrow = held.directional_vector_arrow
        held.last_directional_vector = held_vector
        held.last_directional_vector_wasd = held_wasd
        held.last_directional_vector_arrow = held_arrow
        [keyboard.key_down, keyboard.key_up].each do |keys|
          keys.last_directional_vector = nil
          keys.last_directional_vector_wasd = nil
          keys.last_directional_vector_arrow = nil
        end

        # A key pressed during this tick is held from the next tick on.
        pressed = keyboard.key_down.__truthy_keys_including_raw_key_and_char__
        keyboard.key_down.set pressed, nil
        held.set pressed, tick
        keyboard.key_up.clear

        [keyboard.key_down, held, keyboard.key_up].each do |keys|
          keys.keycodes.keys.each { |code| keys.keycodes.delete(code) unless keys.keycodes[code] }
        end
        keyboard.key_down.keycodes.each_key { |code| held.keycodes[code] = tick }
        keyboard.key_down.keycodes = {}
        keyboard.key_repeat.clear

        inputs.controllers.each do |controller|
          controller.last_directional_vector = controller.directional_vector
          controller.key_held.last_directional_vector = controller.key_held.directional_vector
          controller.key_down.last_directional_vector = nil
          controller.key_up.last_directional_vector = nil
          controller.key_down.clear
          controller.key_up.clear
        end

        inputs.mouse.clear
        inputs.clear_text
        inputs.http_requests.clear
        keyboard.active = false
        inputs.controllers.each { |controller| controller.active = false }
        inputs.mouse.active = false
        inputs.a11y.clear
        inputs.pinch_zoom = 0
        if platform?(:mobile) && inputs.touch.empty? && !a11y_enabled?
          inputs.mouse.x = -1000
          inputs.mouse.y = -1000
        end
        # Changes that had to wait for this tick to see the earlier ones now count for the next.
        __input_changes__.tick_seen
        nil
      end

      def __input_changes__
        @__input_changes__ ||= InputChanges.new
      end

      def queue_key_up key
        @key_up_queue << key.to_sym
        nil
      end
    end
  end
end
