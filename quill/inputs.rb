# args.inputs: the keyboard, the mouse, four controllers, touches, typed text, the development
# server's requests for the game, and questions asked of keyboard and controller one together.
module Loom
  class Controller
    include DirectionalVectorMath
    include KeyStateQueries
    include SerializedText

    NINTENDO_SWITCH_PRO_CONTROLLER = "Nintendo Switch Pro Controller"

    # One key set of a controller: per label the tick it was activated, or nil.
    class Keys
      include DirectionalVectorMath
      include Serialize

      LABELS = [:up, :down, :left, :right, :a, :b, :x, :y, :l1, :r1, :l2, :r2, :l3, :r3, :start, :select, :home,
                :directional_up, :directional_down, :directional_left, :directional_right].freeze

      ALIASES = {
        dpad_up: :directional_up, up_dpad: :directional_up,
        dpad_down: :directional_down, down_dpad: :directional_down,
        dpad_left: :directional_left, left_dpad: :directional_left,
        dpad_right: :directional_right, right_dpad: :directional_right,
        n: :y, north: :y, triangle: :y,
        e: :b, east: :b, circle: :b,
        s: :a, south: :a, cross: :a,
        w: :x, west: :x, square: :x,
        back: :select, guide: :home
      }.freeze

      attr_accessor(*LABELS)
      attr_accessor :last_directional_vector

      ALIASES.each do |alias_name, label|
        alias_method alias_name, label
        alias_method :"#{alias_name}=", :"#{label}="
      end

      def self.canonical_name key
        key = key.to_sym
        ALIASES[key] || key
      end

      def activate key
        send(:"#{Keys.canonical_name(key)}=", Kernel.tick_count)
      end

      def deactivate key
        send(:"#{Keys.canonical_name(key)}=", nil)
      end

      def clear
        LABELS.each { |label| instance_variable_set(:"@#{label}", nil) }
      end

      def truthy_keys
        LABELS.select { |label| send(label) }
      end

      def directional_vector
        __directional_vector_with_last__ @left, @right, @up, @down, @last_directional_vector
      end
    end

    attr_accessor :connected, :key_down, :key_held, :key_up, :left_analog_x_raw, :left_analog_y_raw,
                  :right_analog_x_raw, :right_analog_y_raw, :left_analog_x_perc, :left_analog_y_perc,
                  :right_analog_x_perc, :right_analog_y_perc, :analog_dead_zone, :active, :active_at,
                  :active_global_at, :last_directional_vector
    attr_writer :name, :left_hand, :right_hand

    def initialize
      @name = nil
      @connected = false
      @key_down = Keys.new
      @key_held = Keys.new
      @key_up = Keys.new
      @left_analog_x_raw = 0
      @left_analog_y_raw = 0
      @right_analog_x_raw = 0
      @right_analog_y_raw = 0
      @left_analog_x_perc = 0
      @left_analog_y_perc = 0
      @right_analog_x_perc = 0
      @right_analog_y_perc = 0
      @analog_dead_zone = 3600
      @active = nil
      @active_at = nil
      @active_global_at = nil
      @last_directional_vector = nil
    end

    def name
      @name || ""
    end

    def __hand_pose__
      { position: { x: 0, y: 0, z: 0 }, orientation: { x: 0, y: 0, z: 0 } }
    end

    def left_hand
      @left_hand ||= __hand_pose__
    end

    def right_hand
      @right_hand ||= __hand_pose__
    end

    def __down_or_held__ key
      @key_down.send(key) || @key_held.send(key)
    end

    def up;    __down_or_held__(:up);    end
    def down;  __down_or_held__(:down);  end
    def left;  __down_or_held__(:left);  end
    def right; __down_or_held__(:right); end

    def up_dpad;    __down_or_held__(:up_dpad);    end
    def down_dpad;  __down_or_held__(:down_dpad);  end
    def left_dpad;  __down_or_held__(:left_dpad);  end
    def right_dpad; __down_or_held__(:right_dpad); end

    def __key_label__? m
      Keys::LABELS.include?(m) || Keys::ALIASES.key?(m)
    end

    def method_missing m, *args, &block
      return super unless args.empty? && block.nil? && __key_label__?(m)
      define_singleton_method(m) { __down_or_held__(m) }
      send(m)
    end

    def respond_to_missing? m, include_private = false
      __key_label__?(m)
    end

    def accept
      name == NINTENDO_SWITCH_PRO_CONTROLLER ? __down_or_held__(:east) : __down_or_held__(:south)
    end

    def cancel
      name == NINTENDO_SWITCH_PRO_CONTROLLER ? __down_or_held__(:south) : __down_or_held__(:east)
    end

    def activate_down key
      @key_down.activate key
      @key_held.deactivate key
      @key_up.deactivate key
    end

    def activate_held key
      @key_down.deactivate key
      @key_held.activate key unless @key_held.send(key)
      @key_up.deactivate key
    end

    def activate_up key
      @key_down.deactivate key
      @key_held.deactivate key
      @key_up.activate key
    end

    def clear
      @key_down.clear
      @key_held.clear
      @key_up.clear
      @active = nil
    end

    # ---- directions ----

    def directional_vector
      __directional_vector_with_last__ left, right, up, down, @last_directional_vector
    end

    def directional_vector_dpad
      __directional_vector__(left_dpad, right_dpad, up_dpad, down_dpad)
    end

    def __normalize__ x, y
      magnitude = Math.sqrt(x * x + y * y)
      return nil if magnitude == 0
      { x: x / magnitude, y: y / magnitude }
    end

    def directional_vector_left_analog
      __normalize__ @left_analog_x_perc, @left_analog_y_perc
    end

    def directional_vector_right_analog
      __normalize__ @right_analog_x_perc, @right_analog_y_perc
    end

    def directional_vector_left
      directional_vector_left_analog || directional_vector_dpad
    end

    def directional_vector_buttons
      x = west ? -1 : (east ? 1 : 0)
      y = south ? -1 : (north ? 1 : 0)
      __normalize__ x, y
    end

    def directional_vector_right
      directional_vector_right_analog || directional_vector_buttons
    end

    def __degrees__ y, x
      Math.atan2(y, x) * 180.0 / Math::PI
    end

    def directional_vector_left_analog_cardinal
      return nil if @left_analog_x_raw == 0 && @left_analog_y_raw == 0
      Geometry.angle_cardinal_vec2 __degrees__(@left_analog_y_perc, @left_analog_x_perc)
    end

    def directional_vector_right_analog_cardinal
      return nil if @right_analog_x_raw == 0 && @right_analog_y_raw == 0
      Geometry.angle_cardinal_vec2 __degrees__(@right_analog_y_perc, @right_analog_x_perc)
    end

    def left_analog_angle
      return nil if @left_analog_x_raw == 0 && @left_analog_y_raw == 0
      __degrees__(@left_analog_y_perc, @left_analog_x_perc) % 360
    end

    def right_analog_angle
      return nil if @right_analog_x_raw == 0 && @right_analog_y_raw == 0
      __degrees__(@right_analog_y_perc, @right_analog_x_perc) % 360
    end

    # A raw threshold is accepted but not compared: outside the dead zone is active.
    def __analog_active__ raw_x, raw_y, perc_x, perc_y, threshold_raw, threshold_perc
      if threshold_perc && !threshold_raw
        return !(perc_x.abs < threshold_perc && perc_y.abs < threshold_perc)
      end
      raw_x != 0 || raw_y != 0
    end

    def left_analog_active? threshold_raw: nil, threshold_perc: nil
      __analog_active__ @left_analog_x_raw, @left_analog_y_raw, @left_analog_x_perc, @left_analog_y_perc,
                        threshold_raw, threshold_perc
    end

    def right_analog_active? threshold_raw: nil, threshold_perc: nil
      __analog_active__ @right_analog_x_raw, @right_analog_y_raw, @right_analog_x_perc, @right_analog_y_perc,
                        threshold_raw, threshold_perc
    end

    def serialize
      { left_analog_x_raw: @left_analog_x_raw, left_analog_y_raw: @left_analog_y_raw,
        left_analog_x_perc: @left_analog_x_perc, left_analog_y_perc: @left_analog_y_perc,
        right_analog_x_raw: @right_analog_x_raw, right_analog_y_raw: @right_analog_y_raw,
        right_analog_x_perc: @right_analog_x_perc, right_analog_y_perc: @right_analog_y_perc,
        active: @active, key_down: @key_down.serialize, key_held: @key_held.serialize, key_up: @key_up.serialize,
        left_analog_angle: left_analog_angle, right_analog_angle: right_analog_angle,
        left_analog_active: left_analog_active?, right_analog_active: right_analog_active? }
    end

    def to_h;    serialize;      end
    def to_hash; serialize;      end
  end

  # For a game's own classes that answer up, down, left, right, key_held and key_down.
  module DirectionalInputHelperMethods
    REQUIRED_METHODS = [:up, :down, :left, :right, :key_held, :key_down].freeze

    def self.included klass
      present = REQUIRED_METHODS.map { |m| [m, klass.instance_methods.include?(m)] }
      return if present.all? { |_, ok| ok }
      directions = "up|down|left|right"
      raise "* ERROR\n" \
            "The Loom::DirectionalKeys module should only be included in objects that respond to the following api hierarchy:\n" \
            "\n" \
            "- (#{directions})\n" \
            "- key_held.(#{directions})\n" \
            "- key_down.(#{directions})\n" \
            "\n" \
            "#{klass} does not respond to all of these methods (here is the diagnostics):\n" +
            present.map { |m, ok| "- #{m}: #{ok}" }.join("\n") +
            "\n" \
            "\n" \
            "Please implement the methods that returned false inthe list above.\n"
    end

    include DirectionalSigns

    def directional_vector
      DirectionalVectorMath.vector left, right, up, down
    end
  end

  # args.inputs.key_down (key_held, key_up): the keyboard's set, its W/A/S/D scancodes, then
  # controller one's set of the same kind.
  class KeyboardOrControllerKeys
    def initialize inputs, kind
      @inputs = inputs
      @kind = kind
    end

    def __keyboard_keys__
      @inputs.keyboard.send(@kind)
    end

    def __controller_keys__
      @inputs.controller_one.send(@kind)
    end

    def up;    k = __keyboard_keys__; k.up_arrow || k.w_scancode || __controller_keys__.up;       end
    def down;  k = __keyboard_keys__; k.down_arrow || k.s_scancode || __controller_keys__.down;   end
    def left;  k = __keyboard_keys__; k.left_arrow || k.a_scancode || __controller_keys__.left;   end
    def right; k = __keyboard_keys__; k.right_arrow || k.d_scancode || __controller_keys__.right; end

    def directional_vector
      __keyboard_keys__.directional_vector || __controller_keys__.directional_vector
    end

    def last_directional_vector
      __keyboard_keys__.last_directional_vector || __controller_keys__.last_directional_vector
    end

    def directional_angle
      __keyboard_keys__.directional_angle || __controller_keys__.directional_angle
    end

    def __sign__ m
      v = __keyboard_keys__.send(m)
      v != 0 ? v : __controller_keys__.send(m)
    end

    def left_right;      __sign__(:left_right);      end
    def up_down;         __sign__(:up_down);         end
    def last_left_right; __sign__(:last_left_right); end
    def last_up_down;    __sign__(:last_up_down);    end
  end

  class KeyboardOrControllerKeyDown < KeyboardOrControllerKeys
    def initialize inputs
      super inputs, :key_down
    end
  end

  class KeyboardOrControllerKeyHeld < KeyboardOrControllerKeys
    def initialize inputs
      super inputs, :key_held
    end
  end

  class KeyboardOrControllerKeyUp < KeyboardOrControllerKeys
    def initialize inputs
      super inputs, :key_up
    end
  end

  # Presses and releases of keys, mouse buttons and controller keys, in the order they arrive,
  # at most one change of each key per tick: a key pressed and released before the game's tick
  # saw it is down in that tick and up in the next, so no press is lost however short. A key is
  # any value that names one key, button or controller key. A change that cannot be delivered
  # in this tick waits, and so does everything of its key that arrives after it.
  #
  # Each key keeps its own queue, so a change costs the same however many wait, and a tick
  # delivers at most CHANGES_PER_TICK changes: a flood of input (a long paste typed out by a
  # tool) drains over the next ticks, many keys a tick, without slowing any tick down.
  #
  # A press can hold tokens (the modifier keys it was made with) and a change can wait for a
  # token (a modifier's release): it is not delivered in the tick a press holding its token is,
  # nor while such a press waits, so Ctrl+S typed within a millisecond is S with Ctrl held.
  class InputChanges
    CHANGES_PER_TICK = 64

    def initialize
      @pressed = {}
      @changed = {}
      @queues = {}
      @seq = 0
      @delivered = 0
      @holding_now = {}
      @holding_waiting = {}
    end

    # Runs the block now or once its key may change again. pressed: true for a press (a press
    # of a key that is down already, a repeat, is no change), false for a release. holds: the
    # tokens this change holds; after: the token it waits for.
    def deliver key, pressed, holds: nil, after: nil, &apply
      @seq += 1
      queue = @queues[key]
      if queue || __blocked__?(key, pressed, after)
        (@queues[key] ||= []) << [pressed, apply, @seq, holds, after]
        holds.each { |t| @holding_waiting[t] = (@holding_waiting[t] || 0) + 1 } if holds
        return nil
      end
      __apply__ key, pressed, holds, apply
      nil
    end

    # The game's tick has seen this tick's changes: what waited is delivered now, for the next
    # tick, again one change per key, oldest first.
    def tick_seen
      @changed.clear
      @holding_now.clear
      @delivered = 0
      return nil if @queues.empty?
      keys = @queues.keys.sort_by { |key| @queues[key][0][2] }
      keys.each do |key|
        break if @delivered >= CHANGES_PER_TICK
        __drain_key__ key
      end
      nil
    end

    def waiting?
      !@queues.empty?
    end

    # How many changes wait.
    def waiting_count
      @queues.values.inject(0) { |sum, queue| sum + queue.length }
    end

    def __drain_key__ key
      queue = @queues[key]
      while (entry = queue[0])
        pressed, apply, _, holds, after = entry
        break if __blocked__?(key, pressed, after)
        queue.shift
        holds.each { |t| @holding_waiting[t] -= 1 } if holds
        begin
          __apply__ key, pressed, holds, apply
        rescue Exception => e
          log_error "* ERROR: A delayed input (#{key.inspect}) could not be delivered: #{e}"
        end
      end
      @queues.delete key if queue.empty?
    end

    def __blocked__? key, pressed, after
      return true if @delivered >= CHANGES_PER_TICK
      return true if @changed[key] && __change__?(key, pressed)
      return false unless after
      @holding_now[after] || (@holding_waiting[after] || 0) > 0
    end

    def __apply__ key, pressed, holds, apply
      if __change__?(key, pressed)
        @changed[key] = true
        @pressed[key] = pressed
      end
      @delivered += 1
      holds.each { |t| @holding_now[t] = true } if holds
      apply.call
    end

    def __change__? key, pressed
      (@pressed[key] || false) != pressed
    end
  end

  class Inputs
    include SerializedText

    attr_accessor :controllers, :keyboard, :mouse, :pinch_zoom, :touch, :mouse_touch, :finger_one, :finger_two,
                  :finger_left, :finger_right, :multi_touch_finger_up_at, :text, :http_requests, :a11y, :headset,
                  :last_active, :last_active_at, :last_active_global_at, :touch_enabled, :locale, :locale_raw,
                  :application_control, :history, :key_down, :key_held, :key_up

    def initialize
      @controllers = [Controller.new, Controller.new, Controller.new, Controller.new]
      @keyboard = Keyboard.new
      @mouse = Mouse.new
      @pinch_zoom = 0
      @touch = {}
      @mouse_touch = { x: -1000, y: -1000, tracking_speed: 1.0 }
      @finger_one = nil
      @finger_two = nil
      @text = []
      @http_requests = []
      @a11y = {}
      @headset = { position: { x: 0, y: 0, z: 0 }, orientation: { x: 0, y: 0, z: 0 } }
      @last_active = nil
      @last_active_at = nil
      @last_active_global_at = nil
      @touch_enabled = false
      @application_control = nil
      @key_down = KeyboardOrControllerKeyDown.new(self)
      @key_held = KeyboardOrControllerKeyHeld.new(self)
      @key_up = KeyboardOrControllerKeyUp.new(self)
    end

    def controller_one;   @controllers[0]; end
    def controller_two;   @controllers[1]; end
    def controller_three; @controllers[2]; end
    def controller_four;  @controllers[3]; end

    def up;    @keyboard.up || controller_one.up;       end
    def down;  @keyboard.down || controller_one.down;   end
    def left;  @keyboard.left || controller_one.left;   end
    def right; @keyboard.right || controller_one.right; end

    alias_method :up_with_wasd, :up
    alias_method :down_with_wasd, :down
    alias_method :left_with_wasd, :left
    alias_method :right_with_wasd, :right

    def directional_vector
      @keyboard.directional_vector || controller_one.directional_vector
    end

    def last_directional_vector
      @keyboard.last_directional_vector || controller_one.last_directional_vector
    end

    def directional_angle
      @keyboard.directional_angle || controller_one.directional_angle
    end

    def left_right; DirectionalVectorMath.vector_x(directional_vector); end
    def up_down;    DirectionalVectorMath.vector_y(directional_vector); end

    alias_method :left_right_with_wasd, :left_right
    alias_method :up_down_with_wasd, :up_down

    def last_left_right
      v = @keyboard.last_left_right
      v != 0 ? v : controller_one.last_left_right
    end

    def last_up_down
      v = @keyboard.last_up_down
      v != 0 ? v : controller_one.last_up_down
    end

    def left_right_arrow
      return -1 if @keyboard.left_arrow || controller_one.left_dpad
      return 1 if @keyboard.right_arrow || controller_one.right_dpad
      0
    end

    def up_down_arrow
      return 1 if @keyboard.up_arrow || controller_one.up_dpad
      return -1 if @keyboard.down_arrow || controller_one.down_dpad
      0
    end

    alias_method :left_right_directional, :left_right_arrow
    alias_method :left_right_dpad, :left_right_arrow
    alias_method :up_down_directional, :up_down_arrow

    def left_right_perc
      perc = controller_one.left_analog_x_perc
      perc != 0 ? perc : left_right
    end

    def left_right_directional_perc
      perc = controller_one.left_analog_x_perc
      perc != 0 ? perc : left_right_directional
    end

    def up_down_perc
      perc = controller_one.left_analog_y_perc
      perc != 0 ? perc : up_down
    end

    def up_down_directional_perc
      perc = controller_one.left_analog_y_perc
      perc != 0 ? perc : up_down_directional
    end

    alias_method :left_right_perc_with_wasd, :left_right_perc
    alias_method :left_right_perc_dpad, :left_right_directional_perc

    def click
      c = @mouse.click
      c ? c.point : nil
    end

    def __touch_center_renamed__
      log_once :inputs_touch_center, "* WARNING: ~Inputs#touch_center~ has been renamed to ~Inputs#mouse_touch~."
    end

    def touch_center
      __touch_center_renamed__
      @mouse_touch
    end

    def touch_center= value
      __touch_center_renamed__
      @mouse_touch = value
    end

    def text
      runtime = $loom
      if runtime && !runtime.text_input_enabled
        log_once :start_text_input,
                 "* WARNING: You must call QM.start_text_input for ~args.inputs.text~ to be populated.\n" \
                 "When you no longer need to query ~args.inputs.text~, call ~QM.stop_text_input~.\n" +
                 (caller || []).join("\n") + "\"\n"
        runtime.__inputs_start_text_input__
      end
      @text
    end

    def clear_text
      @text.clear
    end

    def touch_enabled?
      @touch_enabled
    end

    def clear
      @mouse.clear
      @keyboard.clear
      @controllers.each(&:clear)
      @touch = {}
      @http_requests = []
      @application_control = { key_down: {}, key_up: {} }
      @finger_one = nil
      @finger_two = nil
      @pinch_zoom = 0
    end

    def serialize
      { controller_one: controller_one.serialize, controller_two: controller_two.serialize,
        controller_three: controller_three.serialize, controller_four: controller_four.serialize,
        keyboard: @keyboard.serialize, mouse: @mouse.serialize, application_control: @application_control }
    end
  end
end
