# Resetting, rebooting, quitting and reporting exceptions that escape the game's code.
module Loom
  class Runtime
    module Lifecycle
      # Globals the runtime itself creates after start-up (nil punning, warnings, the tweetcart
      # tick): they are the engine's, not the game's, and survive a purge.
      ENGINE_GLOBAL_VARIABLES = [:$__nil_punning__, :$nil_class_method_missing_assigned, :$nil_punning_trace_enabled,
                                 :$check_thrash_help_message_debounce, :$disable_array_primitives,
                                 :$serialize_state_serialization_too_large, :$loom_watch_target,
                                 :$tweetcart_palette, :$tweetcart_tick_block, :$replay_data]

      def purge_user_global_variables
        return if @production
        (global_variables - @core_global_variables - ENGINE_GLOBAL_VARIABLES).each do |g|
          puts "setting #{g} to nil"
          eval("#{g} = nil")
        end
      end

      def reset rng_override = nil, seed: nil, include_sprites: true
        return if Kernel.tick_count <= 0 && !@paused
        log_debug "~reset~ has been invoked (#{Kernel.global_tick_count}).", "Engine"
        __reset__ rng_override, seed: seed, include_sprites: include_sprites
        unpause!
      end

      def reset_next_tick rng_override = nil, seed: nil
        log_debug "~reset_next_tick~ has been invoked (#{Kernel.global_tick_count - 1}).", "Engine"
        @reset_next_tick = { rng_override: rng_override, seed: seed }
      end

      def __reset__ rng_override = nil, seed: nil, include_sprites: true
        return if @last_internal_reset_global_at == Kernel.global_tick_count
        @last_internal_reset_global_at = Kernel.global_tick_count

        $warn_array_primitives = false
        $warn_array_primitives_caller_lookup = {}
        nil.unassign_method_missing if !$nil_punning_disabled && nil.respond_to?(:unassign_method_missing)
        pin_root_values

        if @args
          reset_core
          if include_sprites && Kernel.global_tick_count > 1 && respond_to?(:reset_sprites)
            reset_sprites log: false
          end
        end

        Entity.strict_entities.clear
        if @args
          Kernel.tick_count = -1
          clear_draw_passes
          reset_state
          @args.reset
        end

        @paused = false
        @cursor_shown = true
        @console.hide if @console.visible?
        @console.forget_toast_ids
        set_rng(rng_override || seed || @rng_seed)
        @resetting = false
        @args.inputs.keyboard.clear if @args && @args.inputs.respond_to?(:keyboard)
        if @args
          if @grid_origin_on_boot == :center
            @args.grid.origin_center! force: true
          else
            @args.grid.origin_bottom_left! force: true
          end
        end
        if inside_tick?
          @last_reset_global_at = Kernel.global_tick_count
          @last_reset_caller = caller
        end
        @scheduled_callbacks.clear
        reset_framerate_calculation
        Entity.__reset_id__!
        did_reset_core if @args
        warn_tick_definitions!
      end

      def set_rng seed
        @rng_seed = seed
        srand(seed) if seed.is_a?(Integer)
      end

      def pin_root_values
        @required_files = [] unless @required_files.is_a?(Array)
        @reloaded_files = [] unless @reloaded_files.is_a?(Array)
        @files_reloaded = [] unless @files_reloaded.is_a?(Array)
        @paused = false if @paused.nil?
        @time_per_tick ||= 16
      end

      # The same state object is emptied, so references the game kept ($state) stay valid.
      def reset_state
        if @__state_assigned_to_hash_on_boot__
          @args.state = {}
        elsif @args.state.is_a?(OpenEntity)
          @args.state.clear!
          @args.state.__entity_hash__[:entity_id] = Entity.id!
        else
          @args.state = OpenEntity.new
        end
      end

      def warn_tick_definitions!
        in_main = Main.instance_methods(false).include?(:tick)
        on_main = $main.singleton_class.instance_methods(false).include?(:tick)
        on_object = Object.instance_methods(false).include?(:tick)
        return if [in_main, on_main, on_object].count(true) <= 1
        log_once_important :multiple_tick_methods_defined,
                           "* WARNING - Multiple top level constructs ~respond_to?(:tick)~.\n" \
                           "** Main#tick: #{in_main}\n** def self.tick: #{on_main}\n** def tick: #{on_object}\n" \
                           "~Main#tick~ takes precedence over ~def self.tick~, which takes precedence over a plain top-level ~def tick~.\n"
      end

      def reboot
        return if @production
        return if Kernel.global_tick_count < 0
        @reboot_requested = true
        __reset_render_targets_and_sprites__
      end

      def __reset_render_targets_and_sprites__
        if respond_to?(:reset_sprite)
          @render_targets_to_reset.each { |name| reset_sprite name }
        end
        @render_targets_to_reset.clear
        reset_sprites log: false if respond_to?(:reset_sprites)
      end

      def __reboot__ mousex, mousey, relative_x, relative_y
        schedule_callback 0 do
          Grid.origin_name == :center ? Grid.origin_center! : Grid.origin_bottom_left!
          mouse_move_relative mousex, mousey, relative_x, relative_y
        end
      end

      def request_quit
        log_info "* INFO: Quit requested (#{Kernel.global_tick_count}).", "Engine"
        @quit_requested = true
      end

      def quit_requested?
        @quit_requested
      end

      def request_quit_fatal reason
        @ffi_misc.request_quit_fatal reason
      end

      def quit
        shutdown_core
      end

      def quit!
        @recording.stop_recording_if_needed "replay_#{Time.now.to_i}.txt" if @recording.is_recording?
        @console.save_history
        @http_requests.each { |r| reject_http_request r } if respond_to?(:reject_http_request)
        @http_requests.clear
      end

      def paused?
        @paused
      end

      def pause!
        @paused = true
      end

      def unpause!
        @paused = false
      end

      def unhandled_exception e
        @last_tick_exception_global_at = Kernel.global_tick_count
        @inside_tick = false
        log_info "* INFO - Game state and exception will be written to logs/exceptions/game_state_#{Kernel.tick_count}.txt and logs/exceptions/current.txt."
        log_info "  global_tick_count: #{Kernel.global_tick_count}"
        log_info "  tick_count: #{Kernel.tick_count}"
        pretty_print_exception_and_export! e
        args = cli_arguments
        if args.key?(:test)
          # A test run that raises must not look like a passing one: end with a non-zero status.
          @ffi_misc.request_quit_fatal "* EXCEPTION: the --test run raised: #{e}"
        elsif args.key?(:"no-tick")
          request_quit
        else
          pause!
        end
      end

      def pretty_print_exception_and_export! e
        text = __pretty_print_exception__ e
        export_error! text
        request_quit_fatal text if @production && platform?(:locked_down)
        export_state! text
        @exception_occurred = true
        @console.show(@reloading ? :exception_on_load : :exception)
        unless @console.last_command_written_at == Kernel.global_tick_count
          message = e.to_s
          if message.include?("superclass mismatch for class")
            @console.set_command "Loom.reboot"
          elsif !message.include?("Undefined method tick for main.")
            @console.set_command "Loom.reset seed: #{@rng_seed}"
          end
        end
        nil
      rescue Exception => inner
        log "* EXCEPTION: pretty_print_exception_and_export! had an unhandled exception. You might want to let Quillmoss know about this.\n** INNER EXCEPTION\n#{inner}\n"
        nil
      end

      def export_error! exception_text
        __write_report__ "errors/last.txt", exception_text
        __write_report__ "errors/readme.txt", Messages.messages_production_errors_readme unless @production
      end

      # A report is written whole or not at all (never an empty or cut file). One that cannot be
      # written is said once per run, with the reason; the log still holds the exception.
      def __write_report__ file_name, text
        return true if @ffi_file.replace(file_name, text.to_s)
        unless @report_write_failure_told
          @report_write_failure_told = true
          log_warn "* WARNING: The report #{file_name} could not be written: #{@ffi_file.last_error}. " \
                   "The exception is in the log; further reports that cannot be written are not mentioned."
        end
        false
      end

      def export_state! with_comments = nil, file_name_override = nil
        text = ""
        if with_comments
          text += with_comments.to_s.split("\n").map { |l| "# #{l}".strip }.join("\n") + "\n\n"
        end
        text += "Game State:\n#{@args.serialize}"
        # In the game's own folder, beside errors/last.txt: games that share one executable
        # keep their reports apart.
        __write_report__ "logs/exceptions/current.txt", text
        file_name = file_name_override || "logs/exceptions/game_state_#{Kernel.tick_count}.txt"
        __write_report__ file_name, text
        file_name
      rescue Exception => e
        log "* ERROR:\nExporting the game state failed:\n\nExport exception: #{e}.\n\nOriginal comments: #{with_comments || "(none)"}.\n\nIf the export exception above looks confusing, you should let Quillmoss know about this error.\n\n"
        nil
      end

      def export! with_comments = nil, file_name_override = nil
        export_state! with_comments, file_name_override
      end
    end

    module ProcessARGSV
      def self.parse_pieces argv
        pairs = []
        argv.to_s.split(" --").each do |piece|
          words = piece.strip.split(" ")
          next if words.empty?
          value = words[1..-1].join(" ").strip
          pairs << [words[0], value.empty? ? nil : value]
        end
        pairs
      end

      def cli_arguments
        return @cli_arguments if @cli_arguments
        h = {}
        ProcessARGSV.parse_pieces(@argv).each do |key, value|
          if key.include?("quillmoss")
            h[:quillmoss] = value.nil? ? "mygame" : (value == "./" ? "" : value)
          else
            h[key.to_sym] = value
          end
        end
        @cli_arguments = h
      end

      def process_argsv
        return if @argsv_processed
        @argsv_processed = true
        a = cli_arguments

        speed = a[:speed].to_i.abs
        @simulation_speed = speed == 0 ? 1 : speed
        set_window_scale a[:scale].to_f if a[:scale]

        if a.key?(:record)
          seed = (a[:seed] || 100).to_i
          log_info "--record switch found. Recording will be started with a seed value of #{seed} (--seed)."
          # Started where a --replay starts (after boot), so that a replay resets the same game.
          @pending_recording = seed
        elsif a.key?(:replay)
          @pending_replay = { file: a[:replay] || "last_replay.txt", speed: @simulation_speed }
        elsif a.key?(:eval)
          file = a[:eval]
          log_info "--eval switch found. Executing code inside of #{file} before first tick executes."
          if file.nil? || !@ffi_file.path_exists(file)
            log_info "File does not exist: #{file}"
          else
            @eval_file = file
            if a.key?(:"no-tick")
              log_info "--no-tick switch found. Exiting."
              @no_tick = true
            end
          end
        elsif a.key?(:test)
          file = a[:test]
          log_info "--test switch found. Executing code inside of =#{file}=."
          if file.nil? || !@ffi_file.path_exists(file)
            # A test run without its tests has failed: end it now, with a non-zero status.
            log_info "File does not exist: #{file}"
            @ffi_misc.request_quit_fatal "--test file does not exist: #{file}"
          else
            @test_file = file
          end
          @no_tick = true
        end
      end

      def __file_loaded__? file
        entry = @reload_list_history[file]
        entry && entry[:current] && entry[:current][:event] == :reload_completed
      end

      def tick_argv
        if @eval_file
          if !@reload_list_history.key?(@eval_file)
            require @eval_file
          elsif __file_loaded__?(@eval_file)
            request_quit if quit_after_startup_eval?
            @eval_file = nil
          end
        end

        if @test_file
          if !@reload_list_history.key?(@test_file)
            require @test_file
          elsif __file_loaded__?(@test_file)
            @test_file = nil
            $tests.start
            # A game's CI reads the exit status: only a run where every test passed ends with 0.
            if $tests.all_passed?
              request_quit
            else
              @ffi_misc.request_quit_fatal "--test run did not pass: #{$tests.outcome_text}."
            end
          end
        end
      end

      def quit_after_startup_eval?
        return false unless @no_tick
        return true if @scheduled_callbacks.empty?
        Kernel.tick_count > @scheduled_callbacks.keys.max + 1
      end
    end

    class Messages
      def self.messages_check_thermal_state
        "* IMPORTANT: The device is running hot.\nRead ~$loom.get_thermal_state~ to see the current thermal state (:nominal, :fair, :serious or :critical) and do less work per tick while it is high.\n"
      end

      def self.messages_reset_via_ctrl_r
        "* INFO: Ctrl+R is reserved by Quillmoss and calls ~$loom.reset_next_tick~.\nTo turn this off, call ~$loom.disable_reset_via_ctrl_r~.\n"
      end

      def self.messages_stop_music_is_deprecated
        "* ERROR: Looping sounds in ~args.outputs.sounds~ are no longer supported.\nUse ~args.audio~ instead, for example ~args.audio[:music] = { input: \"sounds/music.ogg\", looping: true }~.\n"
      end

      def self.messages_production_errors_readme
        "* INFO: Production errors\nThe last exception of the game is written to =errors/last.txt=.\n" \
        "You can read it in your game's ~boot~ and send it to yourself, for example:\n\n" \
        "#+begin_src ruby\n  def boot args\n    last = $loom.read_file \"errors/last.txt\"\n" \
        "    return unless last\n    $loom.openurl \"mailto:developer@example.com?subject=Exception&body=\#{last}\"\n" \
        "  end\n#+end_src\n"
      end
    end
  end
end
