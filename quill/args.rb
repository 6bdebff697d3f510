# The object handed to the game's tick: state, inputs, outputs, audio, grid, layout and more.
module Loom
  class Args
    include ArgsDeprecated
    include Serialize

    attr_accessor :cvars, :inputs, :outputs, :audio, :grid, :recording, :geometry, :state, :temp_state,
                  :runtime, :events, :passes, :wizards, :layout, :easing, :string
    attr_reader :render_targets, :pixel_arrays, :render_target_state, :render_targets_render_at

    alias_method :loom, :runtime
    alias_method :loom=, :runtime=

    def initialize runtime, recording, orientation_width, orientation_height
      @inputs = Inputs.new
      @runtime = runtime
      @recording = recording
      @grid = Grid.new(runtime, orientation_width, orientation_height)
      $grid ||= @grid
      @outputs = TopLevelOutputs.new(args: self)
      @cvars = {}
      $cvars ||= @cvars
      @audio = AudioHash.new
      @passes = []
      if runtime.__state_assigned_to_hash_on_boot__
        @state = {}
        @temp_state = {}
      else
        @state = OpenEntity.new
        @temp_state = OpenEntity.new
      end
      @state.tick_count = -1 unless @state.is_a?(Hash)
      @state[:tick_count] = -1 if @state.is_a?(Hash)
      @render_targets = {}
      @render_target_sizes = {}
      @pixel_arrays = {}
      @tests = []
      @render_targets_render_at = {}
      @render_target_state = RenderTargetState.new(self)
      @geometry = Loom::Geometry
      @wizards = Wizards.new
      portrait = runtime.orientation == :portrait
      @layout = Loom::Layout.new(@grid.w, @grid.h, portrait ? 9 : 16, portrait ? 16 : 9, runtime.orientation)
      $layout ||= @layout
      @easing = Loom::Easing
      @string = String
      @events = { resize_occurred: false, raw: [] }
    end

    def tick_count
      @state.is_a?(Hash) ? @state[:tick_count] : @state.tick_count
    end

    def tick_count= value
      @state.is_a?(Hash) ? (@state[:tick_count] = value) : (@state.tick_count = value)
    end

    def serialize
      {
        state: @state.respond_to?(:as_hash) ? @state.as_hash : @state,
        temp_state: @temp_state.respond_to?(:as_hash) ? @temp_state.as_hash : @temp_state,
        inputs: @inputs.respond_to?(:serialize) ? @inputs.serialize : nil,
        passes: @passes.map { |p| p.serialize },
        outputs: @outputs.serialize,
        grid: @grid.serialize
      }
    end

    def destructure
      [@grid, @inputs, @state, @outputs, @runtime, @passes]
    end

    def pixel_array name
      name = name.to_s
      @pixel_arrays[name] ||= PixelArray.new
    end

    def pixel_arrays_clear
      @pixel_arrays.clear
    end

    alias_method :clear_pixel_arrays, :pixel_arrays_clear

    def render_targets_clear
      @render_targets.clear
    end

    alias_method :clear_render_targets, :render_targets_clear
    alias_method :rt_state, :render_target_state

    def capture_render_target_sizes
      @render_targets.each { |name, rt| @render_target_sizes[name] = { w: rt.width, h: rt.height } }
    end

    def render_target name
      name = name.to_s
      if name == "pixel" || name == "solid"
        raise "* ERROR: Unable to create render target with name ~#{name}~.\nThe render target name ~#{name}~ is reserved/used by Quillmoss.\nPlease use another name for your render target.\n"
      end
      rt = @render_targets[name]
      unless rt
        entry = @render_target_state[name]
        if !entry || entry[:global_updated_at] != Kernel.global_tick_count - 1
          @render_target_state.global_last_changed_at = Kernel.global_tick_count
        end
        size = @render_target_sizes[name] || { w: @grid.w, h: @grid.h }
        entry = {
          id: name, initial_position: @render_target_state.__data__.length, path: name, ready: false,
          ready_at: Kernel.tick_count + 1, global_created_at: Kernel.global_tick_count + 1,
          w: size[:w], h: size[:h]
        }
        @render_target_state[name] = entry
        rt = RenderTargetOutputs.new(args: self, target: name, width: size[:w], height: size[:h],
                                     background_color_override: [255, 255, 255, 0], render_target_data: entry)
        @render_targets[name] = rt
        @passes << rt
      end
      rt.rt_data[:updated_at] = Kernel.tick_count
      rt.rt_data[:global_updated_at] = Kernel.global_tick_count
      rt
    end

    [:solids, :static_solids, :sprites, :static_sprites, :labels, :static_labels, :lines, :static_lines,
     :borders, :static_borders, :primitives, :static_primitives].each do |c|
      define_method(c) { @outputs.send(c) }
    end

    def keyboard;          @inputs.keyboard; end
    def mouse;             @inputs.mouse; end
    def controller_one;    @inputs.controller_one; end
    def controller_two;    @inputs.controller_two; end
    def controller_three;  @inputs.controller_three; end
    def controller_four;   @inputs.controller_four; end

    def click
      @inputs.mouse.click
    end

    def click_at
      c = @inputs.mouse.click
      c ? c.created_at : nil
    end

    def autocomplete_methods
      [:inputs, :outputs, :loom, :state, :geometry, :audio, :grid, :layout]
    end

    def tick_before
      @outputs.shader = nil
    end

    def tick_after
      (@inputs.touch || {}).each_value do |t|
        if t.respond_to?(:first_tick_down=) then t.first_tick_down = false
        elsif t.is_a?(Hash) then t[:first_tick_down] = false
        end
      end
      @temp_state.respond_to?(:clear!) ? @temp_state.clear! : @temp_state.clear
      clear_events
      @render_target_state.each { |_, entry| entry[:ready] = true }
    end

    def clear_events
      return if Kernel.global_tick_count < 0
      @events[:orientation_changed] = false
      @events[:resize_occurred] = false
      $grid.orientation_changed = false if $grid
      @events[:raw].clear
    end

    def reset
      self.tick_count = Kernel.tick_count
      @outputs.reset
      @audio.clear
      clear_events
      @render_targets_render_at.clear
    end

    def method_missing name, *args, &block
      if args.length <= 1 && @state.respond_to?(:as_hash) && @state.as_hash.key?(name)
        raise "* ERROR: :#{name} method missing on ~#{self.class.name}~.\nDid you forget ~.state~ before ~.#{name}~?\n"
      end
      super
    end
  end
end
