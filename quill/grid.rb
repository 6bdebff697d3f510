# The logical coordinate space of the game (args.grid, $grid).
module Loom
  class Grid
    include Loom::Serialize

    SCREEN_Y_DIRECTION = -1.0

    ATTRIBUTES = [:origin_name, :w, :h, :w_px, :h_px, :left, :right, :top, :bottom, :left_px, :right_px,
                  :top_px, :bottom_px, :center_x, :center_y, :origin_x, :origin_y, :render_origin_x,
                  :render_origin_y, :allscreen_left, :allscreen_right, :allscreen_top, :allscreen_bottom,
                  :allscreen_w, :allscreen_h, :allscreen_w_px, :allscreen_h_px, :allscreen_w_pt,
                  :allscreen_h_pt, :allscreen_offset_x, :allscreen_offset_y, :aspect_mode, :aspect_size,
                  :__aspect_ratio_w__, :__aspect_ratio_h__, :native_scale, :render_scale, :refresh_rate,
                  :high_dpi_scale, :texture_scale, :texture_scale_enum, :orientation_changed]
    attr_accessor(*ATTRIBUTES)
    attr_accessor :runtime, :ffi_draw

    @letterbox = true

    class << self
      attr_accessor :letterbox

      def letterbox?
        @letterbox
      end

      def method_missing name, *args, &block
        if $grid && $grid.respond_to?(name)
          define_singleton_method(name) { |*a, &b| $grid.send(name, *a, &b) }
          return send(name, *args, &block)
        end
        super
      end

      def respond_to_missing? name, include_private = false
        ($grid && $grid.respond_to?(name)) || super
      end
    end

    def initialize runtime, w, h
      @runtime = runtime
      @ffi_draw = runtime.ffi_draw
      @w = w
      @h = h
      @w_px = w
      @h_px = h
      @aspect_mode = 0
      @aspect_size = 720
      @__aspect_ratio_w__ = w >= h ? 16 : 9
      @__aspect_ratio_h__ = w >= h ? 9 : 16
      @native_scale = 1.0
      @render_scale = 1.0
      @high_dpi_scale = 1.0
      @refresh_rate = 60.0
      @texture_scale = 1.0
      @texture_scale_enum = 100
      @orientation_changed = false
      @allscreen_offset_x = 0
      @allscreen_offset_y = 0
      if runtime.grid_origin_on_boot == :center
        __origin_center__!
      else
        __origin_bottom_left__!
      end
    end

    def letterbox
      Grid.letterbox
    end

    def letterbox= value
      Grid.letterbox = value
    end

    def orientation
      @runtime.orientation
    end

    def landscape?
      orientation == :landscape
    end

    def portrait?
      orientation == :portrait
    end

    def x; @left; end
    def y; @bottom; end

    def aspect_ratio_w; @__aspect_ratio_w__; end
    def aspect_ratio_h; @__aspect_ratio_h__; end

    def w_half; @w / 2; end
    def h_half; @h / 2; end

    def transform_x x;   @render_origin_x + x; end
    def untransform_x x; x - @render_origin_x; end
    def transform_y y;   @render_origin_y + y * SCREEN_Y_DIRECTION; end
    def untransform_y y; @render_origin_y + y * SCREEN_Y_DIRECTION; end

    def rect
      { x: @left, y: @bottom, w: @w, h: @h }
    end

    def origin_center?
      @origin_name == :center
    end

    def origin_bottom_left?
      @origin_name == :bottom_left
    end

    def origin_bottom_left! force: false
      __origin_bottom_left__! force: force
    end

    def origin_center! force: false
      __origin_center__! force: force
    end

    def __origin_bottom_left__! force: false
      return if @origin_name == :bottom_left && !force
      @origin_name = :bottom_left
      @left = 0.0
      @right = @w.to_f
      @bottom = 0.0
      @top = @h.to_f
      @center_x = @w / 2.0
      @center_y = @h / 2.0
      @origin_x = 0.0
      @origin_y = 0.0
      @render_origin_x = 0.0
      @render_origin_y = @h.to_f
    end

    def __origin_center__! force: false
      return if @origin_name == :center && !force
      @origin_name = :center
      @left = -@w / 2.0
      @right = @w / 2.0
      @bottom = -@h / 2.0
      @top = @h / 2.0
      @center_x = 0.0
      @center_y = 0.0
      @origin_x = 0.0
      @origin_y = 0.0
      @render_origin_x = @w / 2.0
      @render_origin_y = @h / 2.0
    end

    def center
      h = { x: @center_x, y: @center_y }
      h.merge!(w: 0, h: 0) if origin_center?
      h
    end

    def serialize
      { origin_name: @origin_name, w: @w, h: @h, left: @left, right: @right, top: @top, bottom: @bottom }
    end
  end
end
