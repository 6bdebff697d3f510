# Mouse and touch state in grid coordinates. Presses are tick numbers (truthy) or nil.
module Loom
  # A position the mouse had at some tick: a click, a release, a move or a held point.
  class MousePoint
    include Loom::Geometry
    include SerializedText

    attr_accessor :x, :y, :point, :created_at, :global_created_at

    def initialize x, y, created_at = Kernel.tick_count, global_created_at = Kernel.global_tick_count
      @x = x
      @y = y
      @point = { x: x, y: y, w: 0, h: 0 }
      @created_at = created_at
      @global_created_at = global_created_at
    end

    def move_to x, y
      @x = x
      @y = y
      @point = { x: x, y: y, w: 0, h: 0 }
      self
    end

    def w; 0; end
    def h; 0; end
    def left;   @x; end
    def right;  @x; end
    def top;    @y; end
    def bottom; @y; end

    def created_at_elapsed
      Kernel.tick_count - @created_at
    end

    def serialize
      { x: @x, y: @y, created_at: @created_at, global_created_at: @global_created_at }
    end

    def to_h;    serialize;      end
    def to_hash; serialize;      end
  end

  class MouseButton
    include SerializedText

    BUFFERED_DURATION_THRESHOLD = 12
    BUFFERED_DISTANCE_THRESHOLD = 10

    attr_accessor :id, :index, :x, :y, :relative_x, :relative_y, :click, :click_at, :global_click_at, :up,
                  :up_at, :global_up_at, :previous_click, :wheel

    alias_method :down, :click
    alias_method :down=, :click=
    alias_method :down_at, :click_at
    alias_method :down_at=, :click_at=
    alias_method :global_down_at, :global_click_at
    alias_method :global_down_at=, :global_click_at=

    def initialize id, index
      @id = id
      @index = index
      @x = 0
      @y = 0
      @relative_x = 0
      @relative_y = 0
    end

    def w; 0; end
    def h; 0; end

    def buffered_duration_threshold; BUFFERED_DURATION_THRESHOLD; end
    def buffered_distance_threshold; BUFFERED_DISTANCE_THRESHOLD; end

    def __released_since_press__?
      @global_click_at && @global_up_at && @global_up_at >= @global_click_at
    end

    # Held from the tick after the press until the release. The point is made once per press,
    # even when nobody asked on the tick right after the press.
    def held
      return nil unless @global_click_at
      return nil if __released_since_press__?
      return nil if @global_click_at >= Kernel.global_tick_count
      unless @held_point && @held_point.global_created_at == @global_click_at + 1
        @held_point = MousePoint.new(@x, @y, @click_at + 1, @global_click_at + 1)
      end
      @held_point.move_to @x, @y
    end

    def held_at
      __update_held_at__
      @held_at
    end

    def global_held_at
      __update_held_at__
      @global_held_at
    end

    def __update_held_at__
      return unless @global_click_at
      return unless @global_click_at < Kernel.global_tick_count
      return if @global_up_at == @global_click_at
      @held_at = @click_at + 1
      @global_held_at = @global_click_at + 1
    end

    def held_duration
      return 0 unless held
      at = held_at
      return 0 unless at
      Kernel.tick_count - at
    end

    def __distance_to__ point
      Math.sqrt((@x - point.x) ** 2 + (@y - point.y) ** 2)
    end

    # A click that counts even when it was short or moved a little.
    def buffered_click
      if @click && @global_up_at == @global_click_at
        return MousePoint.new(@x, @y)
      end
      if @previous_click && @up && held_duration < BUFFERED_DURATION_THRESHOLD
        return __distance_to__(@previous_click) < BUFFERED_DISTANCE_THRESHOLD ? MousePoint.new(@x, @y) : nil
      end
      nil
    end

    def buffered_held
      return nil unless held
      duration = held_duration
      return nil unless duration > 1 && @previous_click
      unless __distance_to__(@previous_click) >= BUFFERED_DISTANCE_THRESHOLD || duration >= BUFFERED_DURATION_THRESHOLD
        return nil
      end
      unless @buffered_held_point && @buffered_held_press == @global_click_at
        @buffered_held_point = MousePoint.new(@x, @y)
        @buffered_held_press = @global_click_at
      end
      @buffered_held_point.move_to @x, @y
    end

    # End of a tick: a press of this tick becomes the previous click; one-tick values go.
    def clear
      if @click
        @previous_click = MousePoint.new(@click.x, @click.y, @click.created_at, @click.global_created_at)
      end
      @click = nil
      @up = nil
      @wheel = nil
      @relative_x = 0
      @relative_y = 0
    end

    def serialize
      { id: @id, index: @index, x: @x, y: @y, click: @click && @click.serialize, click_at: @click_at,
        global_click_at: @global_click_at, up: @up && @up.serialize, up_at: @up_at, global_up_at: @global_up_at }
    end
  end

  class MouseButtons
    include Enumerable

    IDS = [:left, :middle, :right, :x1, :x2].freeze

    attr_accessor(*IDS)

    def initialize
      IDS.each_with_index { |id, i| instance_variable_set(:"@#{id}", MouseButton.new(id, i)) }
      @all = IDS.map { |id| instance_variable_get(:"@#{id}") }
    end

    def each &block
      @all.each(&block)
      self
    end

    def [] index
      @all[index]
    end
  end

  # One of the mouse's key_down, key_held, key_up views: each button's click, held point or release.
  class MouseKeys
    include SerializedText

    def initialize mouse, kind
      @mouse = mouse
      @kind = kind
    end

    MouseButtons::IDS.each do |id|
      define_method(id) do
        button = @mouse.buttons.send(id)
        case @kind
        when :key_down then button.click
        when :key_held then button.held
        else button.up
        end
      end
    end

    def truthy_keys
      MouseButtons::IDS.select { |id| send(id) }
    end

    def serialize
      h = {}
      MouseButtons::IDS.each { |id| v = send(id); h[id] = v && v.serialize }
      h
    end
  end

  class Mouse
    include KeyStateQueries
    include SerializedText

    attr_accessor :x, :y, :previous_x, :previous_y, :relative_x, :relative_y, :moved, :moved_at,
                  :global_moved_at, :has_focus, :button_bits, :button_left, :button_middle, :button_right,
                  :button_x1, :button_x2, :wheel, :active, :buttons, :key_down, :key_held, :key_up

    def initialize
      @x = 0
      @y = 0
      @previous_x = 0
      @previous_y = 0
      @relative_x = 0
      @relative_y = 0
      @has_focus = false
      @button_bits = 0
      @button_left = false
      @button_middle = false
      @button_right = false
      @button_x1 = false
      @button_x2 = false
      @buttons = MouseButtons.new
      @key_down = MouseKeys.new(self, :key_down)
      @key_held = MouseKeys.new(self, :key_held)
      @key_up = MouseKeys.new(self, :key_up)
      clear
    end

    def click;           @buttons.left.click;       end
    def click= value;    @buttons.left.click = value; end
    def down;            @buttons.left.click;       end
    def held;            @buttons.left.held;        end
    def held_at;         @buttons.left.held_at;     end
    def global_held_at;  @buttons.left.global_held_at; end
    def up_at;           @buttons.left.up_at;       end
    def global_up_at;    @buttons.left.global_up_at; end
    def previous_click;  @buttons.left.previous_click; end

    def up
      @buttons.left.up
    end

    def up= value
      @up = value
      @buttons.left.up = value
    end

    def click_at
      c = click
      c ? c.created_at : nil
    end

    def global_click_at
      c = click
      c ? c.global_created_at : nil
    end

    MouseButtons::IDS.each do |id|
      define_method(id) do
        button = @buttons.send(id)
        button.click || button.held
      end
    end

    def point offset: nil
      return { x: @x, y: @y, w: 0, h: 0 } unless offset
      ox = offset.is_a?(Hash) ? offset[:x] : offset.x
      oy = offset.is_a?(Hash) ? offset[:y] : offset.y
      { x: @x + (ox || 0), y: @y + (oy || 0), w: 0, h: 0 }
    end

    alias_method :position, :point

    def rect offset: nil
      point offset: offset
    end

    def __allscreen_offset__
      grid = $grid
      return { x: 0, y: 0 } unless grid
      return grid.allscreen_offset if grid.respond_to?(:allscreen_offset)
      { x: grid.allscreen_offset_x || 0, y: grid.allscreen_offset_y || 0 }
    end

    def point_allscreen_offset
      point offset: __allscreen_offset__
    end

    def rect_allscreen_offset
      rect offset: __allscreen_offset__
    end

    def inside_rect? rect, offset: nil
      Geometry.inside_rect? point(offset: offset), rect
    end

    def intersect_rect? other_rect, offset: nil
      Geometry.intersect_rect? rect(offset: offset), other_rect
    end

    def inside_circle? center, radius
      Geometry.point_inside_circle? point, center, radius
    end

    def merge o
      rect.merge o
    end

    def w; 0; end
    def h; 0; end

    def buffered_click
      @buttons.each do |b|
        v = b.buffered_click
        return v if v
      end
      nil
    end

    def buffered_held
      @buttons.each do |b|
        v = b.buffered_held
        return v if v
      end
      nil
    end

    def clear
      @active = nil
      @moved = nil
      @wheel = nil
      @click = nil
      @up = nil
      @relative_x = 0
      @relative_y = 0
      @buttons.each(&:clear)
    end

    def serialize
      h = {}
      h[:up] = @up.respond_to?(:serialize) ? @up.serialize : @up if @up
      h.merge!(x: @x, y: @y, point: point, point_offset_allscreen_offset: point_allscreen_offset, rect: rect,
               rect_offset_allscreen_offset: rect_allscreen_offset, moved: @moved && @moved.serialize,
               moved_at: @moved_at, has_focus: @has_focus)
      h
    end

    def to_h;    serialize;      end
    def to_hash; serialize;      end
  end

  class FingerTouch
    include SerializedText

    attr_accessor :moved, :moved_at, :global_moved_at, :down_at, :global_down_at, :touch_order,
                  :first_tick_down, :x, :y, :previous_x, :previous_y

    def initialize
      @moved = false
      @moved_at = 0
      @global_moved_at = 0
      @down_at = 0
      @global_down_at = 0
      @touch_order = 0
      @first_tick_down = true
      @x = 0
      @y = 0
    end

    def point
      { x: @x, y: @y }
    end

    alias_method :position, :point

    def inside_rect? rect
      Geometry.inside_rect? point, rect
    end

    def inside_circle? center, radius
      Geometry.point_inside_circle? point, center, radius
    end

    def has_focus
      $loom ? $loom.platform?(:mobile) : false
    end

    def serialize
      { x: @x, y: @y, touch_order: @touch_order, moved: @moved, moved_at: @moved_at,
        global_moved_at: @global_moved_at, down_at: @down_at, global_down_at: @global_down_at }
    end
  end
end
