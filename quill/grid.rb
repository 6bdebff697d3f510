# The logical coordinate space of the game (args.grid, $grid): its origin, its edges in logical
# units, output pixels and window points, the all-screen area beyond the letterbox and the
# conversion between host positions (top left, y down) and grid positions.
module Loom
  # Old attribute names that still work, with a one-time warning naming the new one.
  module GridDeprecated
    # [old names, new name, alternative named in the warning]
    RENAMES = [
      [[:name], :origin_name, nil],
      [[:hd_left], :allscreen_left, nil],
      [[:hd_right], :allscreen_right, nil],
      [[:hd_bottom], :allscreen_bottom, nil],
      [[:hd_top], :allscreen_top, nil],
      [[:hd_w, :hd_width, :allscreen_width], :allscreen_w, nil],
      [[:hd_h, :hd_height, :allscreen_height], :allscreen_h, nil],
      [[:hd_offset_x], :allscreen_offset_x, nil],
      [[:hd_offset_y], :allscreen_offset_y, nil],
      [[:native_w, :native_width, :render_width], :w_px, :w_pixels],
      [[:native_h, :native_height, :render_height], :h_px, :h_pixels],
      [[:render_scale_enum, :native_scale_enum], :texture_scale_enum, nil],
      [[:window_w, :window_width], :w_pt, :w_points],
      [[:window_h, :window_height], :h_pt, :h_points]
    ]

    def self.rename_warning old, new, alternative, stack
      alt = alternative ? "(or ~Grid##{alternative}~)" : ""
      "* WARNING: ~Grid##{old}~ has been renamed. Use ~Grid##{new}~ instead#{alt}.\n" + stack.join("\n") + "\n"
    end

    RENAMES.each do |olds, new, alternative|
      olds.each do |old|
        define_method(old) do |*args, &block|
          log_once_important self.class, old.to_sym,
                             GridDeprecated.rename_warning(old, new, alternative, caller)
          send(new, *args, &block)
        end

        define_method(:"#{old}=") do |*args, &block|
          log_once_important self.class, :"#{old}=",
                             GridDeprecated.rename_warning("#{old}=", "#{new}=",
                                                           alternative ? "#{alternative}=" : nil, caller)
          send(:"#{new}=", *args, &block)
        end
      end
    end
  end

  class Grid
    include Loom::Serialize
    include Loom::GridDeprecated

    SCREEN_Y_DIRECTION = -1.0

    attr :origin_name, :w, :h, :w_px, :h_px,
         :left, :right, :top, :bottom, :left_px, :right_px, :top_px, :bottom_px,
         :x, :y, :x_px, :y_px, :center_x, :center_y, :center, :origin_x, :origin_y,
         :render_origin_x, :render_origin_y,
         :allscreen_left, :allscreen_right, :allscreen_top, :allscreen_bottom,
         :allscreen_left_px, :allscreen_right_px, :allscreen_top_px, :allscreen_bottom_px,
         :allscreen_w, :allscreen_h, :allscreen_w_px, :allscreen_h_px, :allscreen_w_pt, :allscreen_h_pt,
         :allscreen_offset_x, :allscreen_offset_y, :allscreen_offset_x_px, :allscreen_offset_y_px,
         :aspect_mode, :aspect_size, :__aspect_ratio_w__, :__aspect_ratio_h__,
         :native_scale, :render_scale, :refresh_rate, :high_dpi_scale,
         :texture_scale, :texture_scale_enum, :orientation_changed

    attr_reader :runtime
    attr_accessor :ffi_draw, :letterbox

    # The grid's own methods that the class answers directly for $grid.
    CLASS_LEVEL_METHODS = [:origin_bottom_left!, :origin_center!, :__origin_bottom_left__!, :__origin_center__!,
                           :origin_center?, :origin_bottom_left?, :set_aspect, :rect, :rect_px,
                           :allscreen_rect, :allscreen_rect_px, :allscreen_offset, :allscreen_offset_px,
                           :allscreen_x, :allscreen_y, :allscreen_x_px, :allscreen_y_px,
                           :orientation, :landscape?, :portrait?, :transform_x, :untransform_x,
                           :transform_y, :untransform_y, :w_half, :h_half, :aspect_ratio_w, :aspect_ratio_h,
                           :hd?, :highdpi?, :letterbox, :letterbox?]

    class << self
      (Grid.attributes + CLASS_LEVEL_METHODS).each do |name|
        define_method(name) do |*args, **opts, &block|
          opts.empty? ? $grid.send(name, *args, &block) : $grid.send(name, *args, **opts, &block)
        end
      end

      # Any other name that $grid (or its class) answers is forwarded from here on.
      def method_missing name, *args, &block
        target = __forward_target__ name
        return super unless target
        define_singleton_method(name) { |*a, &b| __forward_target__(name).send(name, *a, &b) }
        target.send(name, *args, &block)
      end

      def respond_to_missing? name, include_private = false
        !__forward_target__(name).nil? || super
      end

      def __forward_target__ name
        return nil unless $grid
        return $grid if $grid.respond_to?(name)
        klass = $grid.class
        return klass if !klass.equal?(self) && klass.respond_to?(name)
        nil
      end
    end

    def initialize runtime, w, h
      @runtime = runtime
      @ffi_draw = runtime.ffi_draw
      @w = w
      @h = h
      @orientation_changed = false
      if runtime.grid_origin_on_boot == :center
        __origin_center__!
      else
        __origin_bottom_left__!
      end
    end

    def letterbox?
      @letterbox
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

    # The stored x and y stay 0.0; x and y read as the bottom-left corner of the grid.
    def x;    @left;      end
    def y;    @bottom;    end
    def x_px; @left_px;   end
    def y_px; @bottom_px; end

    def aspect_ratio_w; @__aspect_ratio_w__; end
    def aspect_ratio_h; @__aspect_ratio_h__; end

    # The window size in points; the old window_w/window_h names forward here.
    def w_pt; @allscreen_w_pt; end
    def h_pt; @allscreen_h_pt; end
    def w_pt= value; @allscreen_w_pt = value; end
    def h_pt= value; @allscreen_h_pt = value; end

    def w_half; @w / 2; end
    def h_half; @h / 2; end

    def transform_x x
      @render_origin_x + x
    end

    def untransform_x x
      x - @render_origin_x
    end

    # Flipping y about the render origin is its own inverse.
    def transform_y y
      @render_origin_y + y * SCREEN_Y_DIRECTION
    end

    def untransform_y y
      @render_origin_y + y * SCREEN_Y_DIRECTION
    end

    def origin_center?
      @origin_name == :center
    end

    def origin_bottom_left?
      @origin_name == :bottom_left
    end

    def origin_bottom_left! force: false
      __origin_bottom_left__! force: force
      @ffi_draw.set_grid false
      nil
    end

    def origin_center! force: false
      __origin_center__! force: force
      @ffi_draw.set_grid true
      nil
    end

    def __origin_bottom_left__! force: false
      return nil if !force && @origin_name == :bottom_left
      @origin_name = :bottom_left
      @left = 0.0
      @right = @w
      @top = @h
      @bottom = 0.0
      @x = 0.0
      @y = 0.0
      @center_x = @w / 2
      @center_y = @h / 2
      @center = { x: @center_x, y: @center_y }
      @origin_x = 0.0
      @origin_y = 0.0
      @render_origin_x = 0.0
      @render_origin_y = @h
      nil
    end

    # Integer sizes halve with Ruby's floor division: an odd width puts the extra unit on the left.
    def __origin_center__! force: false
      return nil if !force && @origin_name == :center
      @origin_name = :center
      @left = (-@w) / 2
      @right = @w / 2
      @top = @h / 2
      @bottom = (-@h) / 2
      @x = 0.0
      @y = 0.0
      @center_x = 0.0
      @center_y = 0.0
      @center = { x: 0.0, y: 0.0, w: 0, h: 0 }
      @origin_x = 0.0
      @origin_y = 0.0
      @render_origin_x = @w / 2
      @render_origin_y = @h / 2
      @ffi_draw.set_grid true
      nil
    end

    def set_aspect aspect_mode, aspect_size
      @ffi_draw.set_aspect aspect_mode, aspect_size
    end

    def rect
      { x: @left, y: @bottom, w: @w, h: @h }
    end

    def rect_px
      { x: @left_px, y: @bottom_px, w: @w_px, h: @h_px }
    end

    def allscreen_rect
      { x: @allscreen_left, y: @allscreen_bottom, w: @allscreen_w, h: @allscreen_h }
    end

    def allscreen_rect_px
      { x: @allscreen_left_px, y: @allscreen_bottom_px, w: @allscreen_w_px, h: @allscreen_h_px }
    end

    def allscreen_offset
      { x: @allscreen_offset_x, y: @allscreen_offset_y }
    end

    def allscreen_offset_px
      { x: @allscreen_offset_x_px, y: @allscreen_offset_y_px }
    end

    def allscreen_x;    @allscreen_left;      end
    def allscreen_y;    @allscreen_bottom;    end
    def allscreen_x_px; @allscreen_left_px;   end
    def allscreen_y_px; @allscreen_bottom_px; end

    def __cvar__ name
      @runtime.ffi_misc.cvar_get name
    end

    def __cvar_text__ name
      value = __cvar__ name
      value.nil? ? "" : value.to_s.strip
    end

    # Read once: the metadata does not change while the game runs.
    def supported_orientations
      return @supported_orientations if @supported_orientations
      text = if @runtime.platform?(:ios) && !__cvar_text__("game_metadata.orientation_ios").empty?
               __cvar_text__ "game_metadata.orientation_ios"
             elsif @runtime.platform?(:android) && !__cvar_text__("game_metadata.orientation_android").empty?
               __cvar_text__ "game_metadata.orientation_android"
             else
               __cvar_text__ "game_metadata.orientation"
             end
      @supported_orientations = text.split(",").map(&:strip).reject(&:empty?).map(&:to_sym)
    end

    # Kept once true; a false or missing value is read again on the next call.
    def hd?
      @hd = __cvar__("game_metadata.hd") unless @hd
      @hd
    end

    def highdpi?
      @highdpi = __cvar__("game_metadata.highdpi") unless @highdpi
      @highdpi
    end

    alias_method :hd, :hd?
    alias_method :highdpi, :highdpi?
  end
end
