# Mouse state in grid coordinates.
module Loom
  class Mouse
    attr_accessor :x, :y, :previous_x, :previous_y, :relative_x, :relative_y, :click, :down, :up,
                  :wheel, :has_focus, :moved, :moved_at, :button_left, :button_middle, :button_right,
                  :key_down, :key_held, :key_up, :active

    def initialize
      @x = 0
      @y = 0
      @relative_x = 0
      @relative_y = 0
      @has_focus = false
      @key_down = KeyboardKeys.new
      @key_held = KeyboardKeys.new
      @key_up = KeyboardKeys.new
    end

    def point
      { x: @x, y: @y }
    end

    def clear
      @click = nil
      @down = nil
      @up = nil
      @wheel = nil
      @moved = nil
    end
  end
end
