# One host step: the engine's work before the game, the game's tick, the engine's work after it.
module Loom
  class Runtime
    module Tick
      def __sdl_tick__ sdl_tick
        if @last_sdl_tick.nil?
          @last_sdl_tick = sdl_tick
        end
        @sdl_tick = sdl_tick

        # Cycles that the host runs back to back to catch up must not tick the game more often
        # than the clock allows; the first call only starts the clock.
        if sdl_tick - @last_sdl_tick < 16
          @__sdl_tick_too_early_count__ += 1
          return
        end

        @last_sdl_tick = sdl_tick
        tick_argv
        return if @no_tick

        __sdl_tick__simulation__

        @simulation_speed = @speedup_factor if @speedup_factor > 1
        if @simulation_speed != 1 && !render_target_changed_this_tick?
          (@simulation_speed - 1).abs.times do
            __sdl_tick__simulation__
            @ffi_draw.draw
          end
        end
        nil
      rescue Exception => e
        if $main.respond_to?(:unhandled_exception)
          $main.unhandled_exception args, e
        else
          unhandled_exception e
        end
        # The window shows the error and where it happened, not only the log.
        @console.show_exception e, (@reloading ? :exception_on_load : :exception) if @console.respond_to?(:show_exception)
        nil
      end

      def render_target_changed_this_tick?
        @args.render_target_state.global_last_changed_at == Kernel.global_tick_count
      end

      def __sdl_tick__simulation__
        $state = @args.state
        $grid = @args.grid
        $trace_puts = false

        load_main_rb
        tick_hotload
        tick_auto_test
        process_argsv
        calc_wrapper

        if @load_status == :main_rb_load_failed
          @load_status = :main_rb_load_error_shown
          raise @load_status_exception.to_s
        end

        __boot__ if @load_status == :boot
      end

      def __boot__
        Kernel.tick_count = -1
        Kernel.global_tick_count = -1
        letterbox = @ffi_misc.cvar_get("game_metadata.hd_letterbox")
        Grid.letterbox = letterbox unless letterbox.nil?
        write_file "#{Loom::Backup.backup_directory}/boot.txt", Time.now.to_i.to_s
        @load_status = :ready
        $main.define_helper_methods!
        boot_core
        @grid_origin_on_boot = Grid.origin_name

        message = nil
        if Main.instance_methods(false).include?(:tick)
          message = nil
          state_to_hash = true
        elsif @args.state.is_a?(Hash)
          message = "* INFO - ~args.state~ was initialized to ~Hash~ during ~boot~. ~nil~ punning has been disabled."
          state_to_hash = true
        end

        if state_to_hash
          @__state_assigned_to_hash_on_boot__ = true
          $disable_array_primitives = true
          @args.state = {} if @args.state.is_a?(OpenEntity)
          @args.temp_state = {}
          disable_nil_punning!
          log_info message if message
        end

        @args.tick_count = -1

        if platform?(:touch)
          @args.inputs.last_active = :mouse
        elsif platform?(:steamdeck)
          @args.inputs.last_active = :controller
        else
          @args.inputs.last_active = :keyboard
        end
        @args.inputs.last_active_at = 0
        @args.inputs.last_active_global_at = 0

        if platform?(:mobile)
          @args.inputs.mouse.x = -1000
          @args.inputs.mouse.y = -1000
        end
      end

      def calc_wrapper
        # Slow motion: the user tick runs once every `factor` engine ticks.
        if @slowmo_factor != 1
          @slowmo_debounce = (@slowmo_debounce.nil? ? @slowmo_factor : @slowmo_debounce) - 1
          @slowmo_debounce = nil if @slowmo_debounce <= 0
        end

        @debug_require = false
        tick_loom_engine_before
        tick_usr_engine
        tick_loom_engine_after
        @simulation_speed = 1 unless @recording.is_recording? || @recording.is_replaying?
      end

      def unpause_if_needed
        return unless @paused
        return unless @console.hidden?
        unpause! if @console.toggled_at == Kernel.global_tick_count
      end

      def tick_loom_engine_before
        unpause_if_needed
        @recording.tick_before unless skip_tick_usr_engine?
        clear_draw_passes
        inputs_tick_before
        @args.inputs.http_requests = @http_requests.dup

        if @load_status == :ready || @load_status == :main_rb_load_error_shown
          Kernel.global_tick_count += 1
        end

        tick_console

        if @pending_replay && Kernel.global_tick_count >= 0
          replay = @pending_replay
          @pending_replay = nil
          log_info "--replay switch found. Replay will be started using file [#{replay[:file]}] (--replay FILENAME) with replay speed [#{replay[:speed]}] (--speed SPEED)."
          start_replay replay[:file], speed: replay[:speed]
        end
        if @pending_recording && Kernel.global_tick_count >= 0
          seed = @pending_recording
          @pending_recording = nil
          start_recording seed
        end

        tick_notification
        tick_download_stb_rb
        render_replay_mouse
        @args.state.__touched__ = false if @args.state.is_a?(OpenEntity)
        @args.tick_before
        tick_remote_hotload_client
        tick_controller_config

        unless skip_tick_usr_engine?
          Kernel.tick_count += 1
          state = @args.state
          if state.is_a?(OpenEntity) || state.respond_to?(:tick_count=)
            state.tick_count = Kernel.tick_count
          elsif state.is_a?(Hash)
            state[:tick_count] = Kernel.tick_count
          end
          tick_scheduled_callbacks
        end

        tick_capture_timings_before

        g = @args.grid
        @args.layout.tick_before g.x, g.y, g.w, g.h, g.aspect_ratio_w, g.aspect_ratio_h, g.orientation, g.origin_name
      end

      def skip_tick_usr_engine?
        return true if @paused
        return true if quit_after_startup_eval?
        return true if @controller_config.should_tick?
        return true unless @slowmo_debounce.nil?
        return true if @load_status != :ready
        return true if @reloading
        false
      end

      def tick_usr_engine
        return if skip_tick_usr_engine?

        @slowmo_invoked = false
        @speedup_invoked = false
        $perf_counter_primitive_is_array = 0

        if @reset_next_tick
          opts = @reset_next_tick
          @reset_next_tick = nil
          reset opts[:rng_override], seed: opts[:seed]
        end

        tick_core

        unless @slowmo_invoked
          if @slowmo_factor != 1
            @slowmo_factor = 1
            @slowmo_debounce = nil
            notify! "Simulation loop has been returned to 60 fps."
          end
        end

        unless @speedup_invoked
          if @speedup_factor != 1
            @speedup_factor = 1
            notify! "Simulation loop has been returned to 60 fps."
          end
        end
      end

      def tick_loom_engine_after
        tick_api
        check_framerate
        check_thermal_state
        @args.outputs.target = nil
        @args.capture_render_target_sizes
        @args.passes << @args.outputs
        @args.passes.each { |pass| pass.tick }
        reject_stale_http_requests
        @args.audio = AudioHash.new unless @args.audio.is_a?(AudioHash)
        process_one_time_sounds
        @args.tick_after
        inputs_tick_after

        if Kernel.global_tick_count == 1 && !@server_started && @ffi_misc.cvar_get("webserver.enabled") == true &&
           respond_to?(:start_server!)
          start_server! port: @ffi_misc.cvar_get("webserver.port")
        end

        @args.render_targets.each_key do |name|
          @render_targets_to_reset << name unless @render_targets_to_reset.include?(name)
        end

        @recording.tick_after unless skip_tick_usr_engine?
        a11y_tick_loom_engine_after
        tick_capture_timings_after
      end

      # ---- the game's callbacks ------------------------------------------------------------

      def __call_game_method__ method
        $main.args = @args
        method.arity == 1 ? method.call(@args) : method.call
      end

      def __call_game_callback__ name
        $main.args = @args
        return unless $main.respond_to?(name)
        __call_game_method__ $main.method(name)
      end

      def boot_core
        __call_game_callback__ :boot
      end

      def reset_core
        __call_game_callback__ :reset
      end

      def did_reset_core
        __call_game_callback__ :did_reset
      end

      def shutdown_core
        __call_game_callback__ :shutdown
      end

      def tick_core
        @inside_tick = true
        $main.args = @args

        if Kernel.tick_count == 0
          @tick_method = $main.method(:tick) if $main.respond_to?(:tick)
          if $main.singleton_class.instance_methods.include?(:start)
            __call_game_method__ $main.method(:start)
          end
        end

        $main.method_missing(:tick) unless @tick_method
        __call_game_method__ @tick_method if Kernel.tick_count >= 0
      ensure
        @inside_tick = false
      end

      def inside_tick?
        @inside_tick
      end

      # ---- scheduled callbacks -------------------------------------------------------------

      def schedule_callback tick_count, &block
        (@scheduled_callbacks[tick_count] ||= []) << block
        nil
      end

      def on_tick_count tick_count, &block
        if tick_count <= Kernel.tick_count
          puts "* INFO - ~on_tick_count~ has been ignored.\n" \
               "The requested tick count #{tick_count} is not after the current tick count #{Kernel.tick_count}.\n" +
               caller.join("\n")
          return nil
        end
        schedule_callback tick_count, &block
      end

      def tick_scheduled_callbacks
        current = Kernel.tick_count
        (@scheduled_callbacks[current] || []).each do |block|
          block.arity == 1 ? block.call(@args) : block.call
        end
        @scheduled_callbacks.keys.each do |k|
          @scheduled_callbacks.delete(k) if k <= current
        end
      end
    end
  end
end
