# Render passes: args.outputs (the window) and one RenderTargetOutputs per render target.
module Loom
  module ShaderProps
    attr_reader :shader

    def shader= value
      @shader = value
    end

    def shader_disabled?
      return true unless @shader
      path = @shader.is_a?(Hash) ? @shader[:path] : nil
      path.nil? || path.to_s.strip.empty?
    end
  end

  class Outputs
    COLLECTIONS = [:solids, :sprites, :labels, :lines, :borders, :primitives, :reserved, :debug]
    STATIC_COLLECTIONS = COLLECTIONS.map { |c| "static_#{c}".to_sym }

    attr_accessor :target, :width, :height, :transient, :clear_before_render, :sounds, :args
    attr_reader :screenshots, :a11y, :a11y_processed, :a11y_notification_queue
    (COLLECTIONS + STATIC_COLLECTIONS).each { |c| attr_reader c }

    alias_method :w, :width
    alias_method :w=, :width=
    alias_method :h, :height
    alias_method :h=, :height=

    def initialize args:, height: nil, width: nil, target: nil, background_color_override: nil
      @args = args
      @target = target ? target.to_s : nil
      @width = width || (args.grid ? args.grid.w : 1280)
      @height = height || (args.grid ? args.grid.h : 720)
      @transient = false
      @clear_before_render = true
      (COLLECTIONS + STATIC_COLLECTIONS).each { |c| instance_variable_set("@#{c}", []) }
      @screenshots = []
      @sounds = []
      @a11y = {}
      @a11y_processed = {}
      @a11y_notification_queue = []
      @a11y_dequeue_notification_global_at = 0
      self.background_color = background_color_override || default_background_color
    end

    def default_background_color
      [230, 230, 230, 255]
    end

    def background_color= value
      return if value.nil?
      value = [value[:r], value[:g], value[:b], value[:a]] if value.is_a?(Hash)
      value = value.compact
      @background_color = value
      @background_color_as_hash = { r: value[0], g: value[1], b: value[2], a: value[3] }
    end

    def background_color
      return [0, 0, 0] if Kernel.global_tick_count < 0
      d = default_background_color
      (0..3).map { |i| @background_color[i] || d[i] }
    end

    def background_color_h
      c = background_color
      { r: c[0], g: c[1], b: c[2], a: c[3] }
    end

    def tick
      @width ||= @args.grid.w
      @height ||= @args.grid.h
      @a11y ||= {}
      @sounds.map! { |s| Loom::Sound.parse s }
      @sounds.compact!
    end

    def can_screenshot?
      Kernel.tick_count > 0
    end

    def clear_non_static
      self.background_color = default_background_color
      @clear_before_render = true
      @screenshots.clear if can_screenshot?
      [:labels, :sprites, :lines, :solids, :borders, :primitives, :debug].each { |c| instance_variable_get("@#{c}").clear }
      @a11y.clear
    end

    def clear_non_static_reserved
      @reserved.clear
    end

    def clear
      clear_non_static
      STATIC_COLLECTIONS.each { |c| instance_variable_get("@#{c}").clear }
    end

    def reset
      clear
      @a11y.clear
      @a11y_processed.clear
      @a11y_notification_queue.clear
      @a11y_dequeue_notification_global_at = Kernel.global_tick_count
    end

    def render_target name
      @args.render_target name
    end

    def [] name
      render_target name
    end

    def << o
      @primitives << o
    end

    def transient!
      @transient = true
      self
    end

    def audio
      @args.audio
    end

    def serialize
      h = {}
      [:solids, :sprites, :lines, :labels, :sounds, :borders, :primitives,
       :static_solids, :static_borders, :static_sprites, :static_lines, :static_labels, :static_primitives].each do |c|
        h[c] = instance_variable_get("@#{c}").map { |o| o.respond_to?(:serialize) ? o.serialize : o }
      end
      h
    end

    def inspect
      serialize.to_s
    end
  end

  class TopLevelOutputs < Outputs
    include ShaderProps
  end

  class RenderTargetOutputs < Outputs
    include ShaderProps
    attr_reader :rt_data

    def initialize args:, height: nil, width: nil, target: nil, background_color_override: nil, render_target_data: nil
      super(args: args, height: height, width: width, target: target, background_color_override: background_color_override)
      @rt_data = render_target_data
      @transient = true
    end

    def data
      @rt_data
    end
  end

  class RenderTargetState
    include Enumerable
    attr_reader :global_last_changed_at, :__data__, :args
    attr_writer :global_last_changed_at

    def initialize args
      @args = args
      @global_last_changed_at = 0
      @__data__ = {}
    end

    def [] name
      @__data__[name.to_s]
    end

    def []= name, value
      @__data__[name.to_s] = value
    end

    def queued? name
      @__data__.key?(name.to_s)
    end

    def ready? name
      entry = self[name]
      entry ? entry[:ready] : false
    end

    def each(&block)
      @__data__.each(&block)
    end
  end

  class PixelArray
    attr_accessor :width, :height, :pixels
    alias_method :w, :width
    alias_method :w=, :width=
    alias_method :h, :height
    alias_method :h=, :height=

    def initialize
      @width = 0
      @height = 0
      @pixels = []
    end
  end
end
