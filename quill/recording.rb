# Recording the inputs a game receives, and replaying them into a reset, reseeded game.
module Loom
  class Recording
    RECENT_TICKS = 5

    attr_accessor :should_reset_after_replay_completed
    attr_reader :runtime, :seed, :input_history, :replay_file_name

    def initialize runtime
      @runtime = runtime
      @is_recording = false
      @is_replaying = false
      @seed = nil
      @live_backup = false
      @input_history = []
      @order = 1
      @keys_to_ignore = []
      @ignored_since = nil
      @ignoring = false
      @recording_stopped_at = nil
      @replay_started_at = nil
      @replay_stopped_at = nil
      @replay_completed_at = nil
      @replay_completed_successfully = false
      @should_reset_after_replay_completed = true
      @queued_replay = nil
    end

    def is_recording?
      @is_recording
    end

    def is_replaying?
      @is_replaying
    end

    def console
      @runtime.console
    end

    def __prompt__ command
      console.set_command command if console.respond_to?(:set_command)
    end

    # Starting, stopping and cancelling reset the game. The console stays as it was before the
    # call: one begun or saved from the console leaves it open with its answer, one from the
    # game leaves it closed (the prompt it prepares opens it, the reset closes it again).
    def __reset_as_the_console_was__ console_was_open
      if console_was_open && console.respond_to?(:keep_open)
        console.keep_open { @runtime.__reset__ }
      else
        @runtime.__reset__
      end
    end

    # ---- recording ---------------------------------------------------------------------------

    def start seed_number = nil, rng_seed: nil, simulation_speed: nil
      start_recording seed_number, rng_seed: rng_seed, simulation_speed: simulation_speed
    end

    def start_recording seed_number = nil, rng_seed: nil, simulation_speed: nil, live_backup: true
      console_was_open = console.visible?
      seed = seed_number || rng_seed
      unless seed
        log "* ERROR:\nTo start recording, you must provide an integer value to\nseed random number generation.\n"
        __prompt__ "$recording.start rng_seed: 100"
        return
      end
      if @is_recording
        log "* ERROR:\nYou are already recording, first cancel (or stop) the current recording.\n"
        __prompt__ "$recording.cancel"
        return
      end
      if @is_replaying
        log "* ERROR:\nYou are currently replaying a recording, first stop the replay.\n"
        return
      end
      call = "Loom.start_recording #{seed}, simulation_speed: #{simulation_speed || "nil"}, live_backup: #{live_backup}"
      log_info "Recording has begun with RNG seed value set to #{seed}.\n" \
               "The equivalent call is:\n#+begin_src ruby\n  #{call}\n#+end_src\n" \
               "To stop the recording, open the console and call ~$recording.stop 'replay.txt'~ (or ~$recording.cancel~)."
      console.add_history call if console.respond_to?(:add_history)
      __prompt__ "$recording.stop 'replay.txt'"
      @keys_to_ignore = __console_toggle_keys__
      @is_recording = true
      __reset_as_the_console_was__ console_was_open
      if console_was_open
        log_info "The recording has started with the console open. Close the console to play: its key is not recorded, " \
                 "and nothing is recorded while it is open."
      end
      @seed = seed
      @runtime.simulation_speed = simulation_speed if simulation_speed
      @runtime.set_rng seed
      @order = 1
      @input_history = []
      @ignored_since = nil
      @ignoring = false
      @console_key_step = nil
      @live_backup = live_backup
      @runtime.write_file "replay.temp.txt", ReplayFile.header(-1, seed, Time.now) if live_backup
      @runtime.notify! "Recording started. When completed, open the console to save it using $recording.stop FILE_NAME (or cancel).", 300
      nil
    end

    def __console_toggle_keys__
      keys = console.respond_to?(:console_toggle_keys) ? (console.console_toggle_keys || []) : []
      keys.map { |k| k.to_s.end_with?("!") ? k.to_s[0..-2].to_sym : k.to_sym }
    end

    def record_input? name, raw_key, modifier_keys
      return false if console.visible?
      return false if @is_replaying
      return false unless @is_recording
      return false if __console_key__?(name, raw_key, modifier_keys)
      if (name == :key_down_raw || name == :key_up_raw) && @input_history.empty?
        return false if (KeyboardKeys.sdl_to_key(raw_key.to_i, modifier_keys.to_i) || []).include?(:enter)
      end
      true
    end

    # A console toggle key, by its key code or by its scancode (the key left of 1 toggles the
    # console by its scancode too): a replay must not open the console.
    def __console_key__? name, raw_key, modifier_keys
      case name
      when :key_up_raw, :key_down_raw
        names = KeyboardKeys.sdl_to_key(raw_key.to_i, modifier_keys.to_i) || []
        names.any? { |n| @keys_to_ignore.include?(n) }
      when :scancode_up_raw, :scancode_down_raw
        @keys_to_ignore.include?(KeyboardKeys.scancode_to_method_hash[raw_key.to_i])
      else
        false
      end
    end

    # Inputs ignored while recording (typing the stop command in the console) mark where the
    # recording really ended. The press of a console key also ends what is recorded in its step:
    # what follows it there (its scancode, the character it typed) is part of the same press,
    # delivered before the console opens.
    def __should_record__ name, value_1, value_2
      return false unless @is_recording
      if @console_key_step != Kernel.global_tick_count && record_input?(name, value_1, value_2)
        @ignored_since = nil
        @ignoring = false
        true
      else
        if (name == :key_down_raw || name == :scancode_down_raw) && __console_key__?(name, value_1, value_2)
          @console_key_step = Kernel.global_tick_count
        end
        @ignored_since ||= Kernel.tick_count
        @ignoring = true
        false
      end
    end

    def record_input_history name, value_1, value_2, value_count, clear_cache = false
      return unless __should_record__(name, value_1, value_2)
      __append_entry__ [name, value_1, value_2, value_count, @order, Kernel.tick_count]
    end

    def record_input_history_3_params name, value_1, value_2, value_3, clear_cache = false
      return unless __should_record__(name, value_1, value_2)
      __append_entry__ [name, value_1, value_2, value_3, 3, @order, Kernel.tick_count]
    end

    def __append_entry__ entry
      @input_history << entry
      @runtime.append_file "replay.temp.txt", ReplayFile.format_entry(entry) + "\n" if @live_backup
      @order += 1
      nil
    end

    def recording_text stopped_at
      ReplayFile.header(stopped_at, @seed, Time.now) +
        @input_history.map { |entry| ReplayFile.format_entry(entry) + "\n" }.join
    end

    def stop file_name = nil
      stop_recording file_name
    end

    def stop_recording file_name = nil
      console_was_open = console.visible?
      unless file_name
        log "* ERROR:\nTo please specify a file name when calling:\n$recording.stop FILE_NAME\n\n" \
            "If you do NOT want to save the recording, call:\n$recording.cancel\n"
        __prompt__ "$recording.stop 'replay.txt'"
        return
      end
      unless @is_recording
        log_info "You are not currently recording. Use start_recording(seed_number) to start recording."
        __prompt__ "$recording.start"
        return
      end
      __save_recording__ file_name
      log_info "The recording has been saved successfully at #{file_name}. You can use start_replay(\"#{file_name}\") to replay the recording."
      __prompt__ "$replay.start '#{file_name}', speed: 1"
      @is_recording = false
      @input_history = []
      __reset_as_the_console_was__ console_was_open
      @runtime.notify! "Recording saved to #{file_name}. To replay it: ~$replay.start \"#{file_name}\", speed: 1~."
      log_info "You can run the replay later on startup using: ./quillmoss mygame --replay #{file_name}"
      @recording_stopped_at = Kernel.global_tick_count
      nil
    end

    def __save_recording__ file_name
      stopped_at = @ignoring && @ignored_since ? @ignored_since : Kernel.tick_count
      text = recording_text(stopped_at)
      @runtime.write_file file_name, text
      @runtime.write_file "last_replay.txt", text
    end

    # At quit: the recording is saved as it stands; the game is not reset on its way out.
    def stop_recording_if_needed file_name
      return unless @is_recording
      __save_recording__ file_name
      log_info "The recording has been saved successfully at #{file_name}."
      @is_recording = false
      @input_history = []
      @recording_stopped_at = Kernel.global_tick_count
    end

    def cancel
      @is_recording = false
      @input_history = []
      __reset_as_the_console_was__ console.visible?
      @runtime.notify! "Recording cancelled."
      nil
    end

    # ---- replay ------------------------------------------------------------------------------

    def __recent__ at
      !at.nil? && Kernel.global_tick_count - at <= RECENT_TICKS
    end

    def recording_recently_completed?; __recent__ @recording_stopped_at; end
    def replay_recently_started?;      __recent__ @replay_started_at;    end
    def replay_recently_stopped?;      __recent__ @replay_stopped_at;    end
    def replay_recently_completed?;    __recent__ @replay_completed_at;  end

    def replay_completed_successfully?
      @replay_completed_successfully
    end

    def replay_completed_at
      @replay_completed_at
    end

    def replay_stopped_at
      @replay_stopped_at
    end

    def clear_replay_stopped_at!
      @replay_stopped_at = nil
    end

    def on_replay_tick &block
      @on_replay_tick = block
    end

    def on_replay_completed_successfully &block
      @on_replay_completed = block
    end

    def __clamp_speed__ speed
      s = speed.to_i
      s < 1 ? 1 : (s > 60 ? 60 : s)
    end

    def start_replay file_name = nil, speed: 1
      return if replay_recently_stopped?
      unless file_name
        log "* ERROR:\nPlease provide a file name to $recording.start.\n"
        __prompt__ "$replay.start 'replay.txt', speed: 1"
        return
      end
      if @is_recording
        log "* ERROR:\nYou are currently recording, first stop (or cancel) the recording.\n"
        return false
      end
      text = @runtime.ffi_file.read(file_name.to_s)
      unless text
        log_error "The replay file #{file_name} could not be read."
        return false
      end
      @loading_replay = { reader: ReplayFile::Reader.new(text, file_name), speed: speed }
      return true if __load_replay__
      log_info "Reading the replay #{file_name} (#{@loading_replay[:reader].line_count} lines); it starts once it is read."
      true
    end

    # The time a step may spend reading a long replay file.
    def __load_seconds__
      0.008
    end

    def is_loading_replay?
      !@loading_replay.nil?
    end

    # Reads on in the replay being loaded; once it is read, the replay starts (true).
    def __load_replay__
      loading = @loading_replay
      begin
        return false unless loading[:reader].step(Time.now.to_f + __load_seconds__)
      rescue Exception
        # A file that cannot be read is dropped, not read again every tick.
        @loading_replay = nil
        raise
      end
      @loading_replay = nil
      __begin_replay__ loading[:reader].data, loading[:reader].file_name, loading[:speed]
      true
    end

    def __begin_replay__ data, file_name, speed
      @runtime.__reset__
      @runtime.set_rng data[:seed]
      @is_replaying = true
      @replay_file_name = file_name
      @replay_completed_successfully = false
      @runtime.simulation_speed = __clamp_speed__(speed)
      data[:stopped_at_current_tick] = -1
      data[:global_tick_count] = Kernel.global_tick_count
      @replay_started_at = Kernel.global_tick_count
      $replay_data = data
      log_info "Replay started =#{@replay_file_name}= speed: #{@runtime.simulation_speed}. (#{Kernel.global_tick_count})"
      @runtime.notify! "Replay started =#{@replay_file_name}= speed: #{@runtime.simulation_speed}."
    end

    def replay_next_tick file_name, speed: 1, &block
      log_info "* INFO - Replay queued for next tick for file_name: =#{file_name}=, speed: ~#{speed}~.\n#{(caller || []).first(3).join("\n")}"
      queue_replay file_name, speed, &block
    end

    alias_method :start_replay_next_tick, :replay_next_tick

    def queue_replay file_name, speed, &block
      @queued_replay = { file: file_name, speed: __clamp_speed__(speed), block: block }
      nil
    end

    def tick_before
      # The game's tick 0 runs in the step a replay starts in; the first recorded inputs belong
      # to tick 1.
      return if @loading_replay && __load_replay__
      if @queued_replay && !@is_replaying && !@loading_replay
        queued = @queued_replay
        @queued_replay = nil
        if start_replay(queued[:file], speed: queued[:speed])
          @replay_run_callback = queued[:block]
          return if @is_replaying
        end
      end
      stage_replay_values
    end

    def tick_after
      return unless @is_replaying
      args = @runtime.args
      @on_replay_tick.call(args) if @on_replay_tick
      @replay_run_callback.call(args) if @replay_run_callback
    end

    def stage_replay_values
      return unless @is_replaying && $replay_data
      data = $replay_data
      paused = @runtime.paused
      data[:global_tick_count] += 1 unless paused
      stopped_at = data[:stopped_at]
      current = data[:stopped_at_current_tick]
      if stopped_at != -1 && stopped_at - current <= 1
        __complete_replay__
        return
      end
      entries = data[:input_history][current] || []
      speed = @runtime.simulation_speed
      if stopped_at != -1 && data[:global_tick_count] % (60 * speed) == 0
        remaining = stopped_at + @replay_started_at - data[:global_tick_count]
        log_info "Replay ends in #{remaining.idiv(60 * speed)} second(s). (#{data[:global_tick_count]})"
      end
      data[:stopped_at_current_tick] += 1 unless paused
      entries.each { |entry| __replay_entry__ entry }
      nil
    end

    # Only the host bridge's input methods are called, with values they take and :replay as the
    # sender.
    def __replay_entry__ entry
      name = entry[:name]
      count = ReplayFile::INPUT_METHODS[name]
      refusal = ReplayFile.refusal(entry)
      if refusal
        log_error "The replay entry #{entry} #{refusal}, and was not played."
        return
      end
      # Fixed argument counts: no splat through send.
      case count
      when 1 then @runtime.__send__ name, entry[:value_1], :replay
      when 2 then @runtime.__send__ name, entry[:value_1], entry[:value_2], :replay
      else        @runtime.__send__ name, entry[:value_1], entry[:value_2], entry[:value_3], :replay
      end
    end

    def __complete_replay__
      @replay_completed_successfully = true
      log_info "Checking callback provided by ~Loom.recording.on_replay_completed_successfully(&block)~."
      if @on_replay_completed
        log_info "Callback found. Invoking ~callback.call(args)~."
        begin
          @on_replay_completed.call(@runtime.args)
        rescue Exception => e
          @replay_callback_exception = e
        end
      else
        log_info "No callback found."
      end
      @replay_completed_at = Kernel.global_tick_count
      stop_replay "Replay completed [#{@replay_file_name}]. To rerun, bring up the Console and press enter."
      @runtime.simulation_speed = 1
    end

    def stop_replay notification_message = "Replay has been stopped."
      @runtime.simulation_speed = 1
      if @loading_replay && !@is_replaying
        log_info "The replay #{@loading_replay[:reader].file_name} was still being read; it will not start."
        @loading_replay = nil
        @replay_run_callback = nil
        return
      end
      unless @is_replaying
        log "* ERROR:\nNo replay is currently running. Call ~$replay.start FILE_NAME, speed: 1~ to start a replay.\n"
        __prompt__ "$replay.start 'replay.txt', speed: 1"
        return
      end
      # What happens next, so that a game starting over at tick 0 is no surprise.
      after = @should_reset_after_replay_completed ? "The game now restarts at tick 0 and takes live input." :
                                                     "The game goes on from here and takes live input."
      log_info "#{notification_message} #{after} (#{Kernel.global_tick_count})"
      $replay_data = nil
      @order = 1
      @replay_stopped_at = Kernel.global_tick_count
      __prompt__ "$replay.start '#{@replay_file_name}', speed: 1"
      @is_replaying = false
      @replay_run_callback = nil
      if @replay_callback_exception
        e = @replay_callback_exception
        @replay_callback_exception = nil
        log "* ERROR: Exception was raised when on_replay_completed_successfully's callback was invoked."
        raise e
      end
      @runtime.__reset__ if @should_reset_after_replay_completed
      @runtime.notify! notification_message
      nil
    end

    def serialize
      { is_recording: @is_recording, is_replaying: @is_replaying, seed: @seed }
    end
  end

  class Runtime
    # The runtime's side of recording and replay, tests and benchmarks.
    module RecordingApi
      def start_replay file_name = nil, speed: nil
        file_name ||= "last_replay.txt"
        @console.hide if @ffi_file.path_exists(file_name) && @console.visible?
        @recording.start_replay file_name, speed: speed || 1
      end

      def stop_replay
        @recording.stop_replay
      end

      def start_recording seed_value = nil
        @console.hide if @console.visible?
        @recording.start_recording seed_value
      end

      def stop_recording file_name = nil
        @recording.stop_recording file_name
      end

      def cancel_recording
        @recording.cancel
      end

      def record_input_history name, value_1, value_2, value_count, clear_cache = false
        @recording.record_input_history name, value_1, value_2, value_count, clear_cache
      end

      def record_input_history_3_params name, value_1, value_2, value_3, clear_cache = false
        @recording.record_input_history_3_params name, value_1, value_2, value_3, clear_cache
      end

      def stage_replay_values
        @recording.stage_replay_values
      end

      def tests
        @tests
      end

      def benchmark opts = nil, **kwargs
        Loom::Benchmark.benchmark opts, **kwargs
      end

      def reset_and_replay file_name = nil, speed: 1, force: false
        return if @production && !force
        slowmo! 1, false if respond_to?(:slowmo!) && @slowmo_factor != 1
        if @paused && @recording.is_replaying?
          unpause!
          return
        end
        if inside_tick?
          if @reset_and_replay_refused
            @reset_and_replay_refused = false
            return
          end
          @reset_and_replay_refused = true
          raise "* ERROR: Can't call reset_and_replay inside tick.\n" \
                "~reset_and_replay~ resets the game, which can't happen while the game's tick runs.\n" \
                "Call it after ~tick~ instead, for example:\n\n" \
                "#+begin_src ruby\n  def tick args\n    ...\n  end\n\n  Loom.reset_and_replay \"replay.txt\", speed: 2\n#+end_src\n"
        end
        return if Kernel.global_tick_count < 60
        return if @recording.is_recording?
        return if @recording.recording_recently_completed? || @recording.replay_recently_completed? ||
                  @recording.replay_recently_started?
        if @recording.is_replaying?
          @recording.stop_replay
          @recording.clear_replay_stopped_at!
        end
        @recording.queue_replay file_name || "last_replay.txt", speed
        nil
      end
    end
  end
end
