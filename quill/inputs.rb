# args.inputs: keyboard, mouse, controllers, touch and the requests of the development server.
module Loom
  class Controller
    attr_accessor :key_down, :key_held, :key_up, :connected, :name, :left_analog_x_raw,
                  :left_analog_y_raw, :right_analog_x_raw, :right_analog_y_raw

    def initialize
      @key_down = KeyboardKeys.new
      @key_held = KeyboardKeys.new
      @key_up = KeyboardKeys.new
      @connected = false
    end

    def clear
      @key_down.clear
      @key_up.clear
    end
  end

  class Inputs
    attr_accessor :keyboard, :mouse, :controllers, :touch, :finger_one, :finger_two, :text,
                  :http_requests, :touch_enabled, :locale_raw, :locale, :a11y, :last_active,
                  :last_active_at, :last_active_global_at

    def initialize
      @keyboard = Keyboard.new
      @mouse = Mouse.new
      @controllers = [Controller.new, Controller.new, Controller.new, Controller.new]
      @touch = {}
      @text = []
      @http_requests = []
      @a11y = {}
      @touch_enabled = false
      @last_active = :keyboard
      @last_active_at = 0
      @last_active_global_at = 0
    end

    def controller_one;   @controllers[0]; end
    def controller_two;   @controllers[1]; end
    def controller_three; @controllers[2]; end
    def controller_four;  @controllers[3]; end

    def click
      @mouse.click
    end

    def tick_before
    end

    def tick_after
      @keyboard.tick_after
      @mouse.clear
      @controllers.each(&:clear)
      @text.clear
    end

    def clear
      @keyboard.clear
      @mouse.clear
      @controllers.each(&:clear)
      @text.clear
    end
  end
end
