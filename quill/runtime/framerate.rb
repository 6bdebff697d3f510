# The framerate estimate, its warning and diagnostics, and the thermal-state check.
module Loom
  class Runtime
    module Framerate
      FRAMERATE_CAPTURED_COLLECTIONS = [:solids, :static_solids, :sprites, :static_sprites, :primitives,
                                        :static_primitives, :labels, :static_labels, :lines, :static_lines,
                                        :borders, :static_borders, :debug, :static_debug]

      def framerate_init
        @framerate_last_time = Time.now.to_i
        reset_framerate_calculation
      end

      def reset_framerate_calculation
        @framerate_sum = 0
        @framerate_count = 10
        @framerate_warning_global_at = -1
      end

      # The samples are whole seconds: a game at 60 ticks per second adds 1 to the sum about
      # once every 60 ticks.
      def current_framerate
        return 60 if @framerate_sum.nil? || @framerate_count.nil? || @framerate_count == 0
        value = 100.0 / ((@framerate_sum.to_f / @framerate_count) * 100.0)
        return 60 if value.nan? || value.infinite? || value > 58
        value.round
      end

      def delta_framerate
        current_framerate - (@previous_framerate || 0)
      end

      def framerate_below_threshold?
        current_framerate < 30 && Kernel.tick_count > 60
      end

      def __within_1800__ global_at
        global_at && global_at >= 0 && Kernel.global_tick_count - global_at < 1800
      end

      def framerate_should_show_warning?
        return false if @framerate_warning_disabled
        return false if Kernel.global_tick_count < 1
        return false if __within_1800__(@last_reset_global_at)
        return false if __within_1800__(@last_reload_complete_global_at)
        return false if __within_1800__(@framerate_warning_global_at)
        return false if @console && @console.visible?
        return false if @recording && @recording.is_replaying?
        true
      end

      def disable_framerate_warning!
        @framerate_warning_disabled = true
        log_info "Framerate warning disabled. To re-enable, call ~$loom.enable_framerate_warning!~"
      end

      def enable_framerate_warning!
        @framerate_warning_disabled = false
        log_info "Framerate warning re-enabled. To disable, call ~$loom.disable_framerate_warning!~"
      end

      def framerate_warning_message
        "* WARNING: The average FPS was #{current_framerate}.\n" \
        "- $loom.get_framerate_diagnostics  : Get framerate diagnostics.\n" \
        "- $loom.disable_framerate_warning! : Disable this warning.\n"
      end

      def check_framerate
        if @framerate_diagnostics_requested
          log_info "=" * 32
          log_info framerate_get_diagnostics if @args.inputs.keyboard.has_focus
          @framerate_diagnostics_requested = false
        end

        if @paused
          reset_framerate_calculation
        elsif @framerate_last_time
          @framerate_count += 1
          @framerate_sum += Time.now.to_i - @framerate_last_time
          if @framerate_count > 120 && framerate_below_threshold? && framerate_should_show_warning?
            __framerate_warn__
          end
        end
        @framerate_last_time = Time.now.to_i
      rescue Exception
        reset_framerate_calculation
      end

      def __framerate_warn__
        Loom::Log.puts_important "* WARNING: Framerate below 30fps for over 120 frames.", message_code: :framerate_warning
        log_info framerate_warning_message
        @framerate_warning_global_at = Kernel.global_tick_count
        @framerate_collection_lengths = __framerate_collection_lengths__
      end

      def __framerate_collection_lengths__
        outputs = @args.outputs
        lengths = {}
        FRAMERATE_CAPTURED_COLLECTIONS.each do |c|
          collection = outputs.respond_to?(c) ? outputs.send(c) : nil
          lengths[c] = collection.respond_to?(:length) ? collection.length : 0
        end
        lengths
      end

      # Asks for the diagnostics to be logged after the current tick.
      def framerate_diagnostics
        @framerate_diagnostics_requested = true
        nil
      end

      def framerate_get_diagnostics
        lengths = @framerate_collection_lengths || __framerate_collection_lengths__
        length_lines = lengths.map { |name, n| "- args.outputs.#{name}: #{n}" }.join("\n")
        "* INFO: Framerate diagnostics\n" \
        "Current framerate: #{current_framerate}.\n" \
        "** Showing the framerate on screen\n" \
        "#+begin_src\n" \
        "  def tick args\n" \
        "    # ...\n" \
        "    args.outputs.debug << args.loom.framerate_diagnostics_primitives\n" \
        "  end\n" \
        "#+end_src\n" \
        "** Array primitives\n" \
        "Primitives given as Arrays are slower than primitives given as Hashes.\n" \
        "Array primitives this tick: #{$perf_counter_primitive_is_array || 0}.\n" \
        "#+begin_src\n" \
        "  # slower\n" \
        "  args.outputs.solids << [0, 0, 100, 100, 255, 0, 0]\n" \
        "  # faster\n" \
        "  args.outputs.solids << { x: 0, y: 0, w: 100, h: 100, r: 255, g: 0, b: 0 }\n" \
        "#+end_src\n" \
        "** Output collection lengths\n" \
        "#{length_lines}\n" \
        "** Source\n" \
        "The source of these diagnostics is in =./docs/oss/quill=.\n"
      end

      alias_method :get_framerate_diagnostics, :framerate_get_diagnostics

      # An overlay at the top left of the grid: a translucent panel with four lines of figures.
      def framerate_diagnostics_primitives
        grid = @args.grid
        left = grid.left
        top = grid.top
        mouse = @args.inputs.mouse
        point = mouse.respond_to?(:point) ? mouse.point : { x: mouse.x, y: mouse.y }
        label = { x: left + 5, size_enum: -2, r: 255, g: 255, b: 255, a: 255 }
        [
          { x: left, y: top - 72, w: 500, h: 72, r: 0, g: 0, b: 0, a: 128, path: :solid }.sprite!,
          label.merge(y: top - 5, text: "More Info via Quillmoss Console: $loom.framerate_diagnostics").label!,
          label.merge(y: top - 20, text: format("FPS: %.2f", current_framerate)).label!,
          label.merge(y: top - 35, text: "Array Primitives: #{$perf_counter_primitive_is_array || 0}").label!,
          label.merge(y: top - 50, text: "Mouse: #{point}").label!
        ]
      end

      alias_method :current_framerate_primitives, :framerate_diagnostics_primitives

      def get_thermal_state
        @ffi_misc.get_thermal_state
      end

      THERMAL_HELP = "* INFO: The device is running hot.\n" \
                     "The operating system slows a hot device down, and the framerate drops with it.\n" \
                     "Draw less each tick (static outputs, render targets for scenery that does not change) " \
                     "and lower the work done in ~tick~ to let the device cool.\n"

      # A phone that overheats is throttled; tell the developer while testing on the device.
      def check_thermal_state
        return nil unless Kernel.global_tick_count % 600 == 0
        return nil unless platform?(:ios)
        return nil if @production
        state = get_thermal_state
        @current_thermal_state = state
        return nil unless state.to_s == "serious" || state.to_s == "critical"
        notify! "* IMPORTANT: Thermal state for device is [#{state}]!"
        unless @thermal_help_logged
          @thermal_help_logged = true
          log_important :check_thermal_state, THERMAL_HELP
        end
        nil
      end
    end
  end
end
