# Keyboard state: per key the tick at which it went down, became held or went up (nil when not).
module Loom
  class KeyboardKeys
    def initialize
      @keys = {}
    end

    def clear
      @keys.clear
    end

    def [] key
      @keys[key]
    end

    def []= key, value
      @keys[key] = value
    end

    def truthy_keys
      @keys.select { |_, v| v }.keys
    end

    def method_missing name, *args, &block
      text = name.to_s
      if text.end_with?("=") && args.length == 1
        @keys[text[0..-2].to_sym] = args[0]
      elsif args.empty? && !block
        @keys[text.end_with?("?") ? text[0..-2].to_sym : name]
      else
        super
      end
    end

    def respond_to_missing? name, include_private = false
      true
    end
  end

  class Keyboard
    attr_accessor :key_down, :key_held, :key_up, :has_focus, :active

    def initialize
      @key_down = KeyboardKeys.new
      @key_held = KeyboardKeys.new
      @key_up = KeyboardKeys.new
      @has_focus = false
    end

    def clear
      @key_down.clear
      @key_held.clear
      @key_up.clear
    end

    def tick_after
      @key_down.clear
      @key_up.clear
    end
  end
end
