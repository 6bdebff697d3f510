# args.audio: the game's sounds by name, kept in step with the native sources after each tick.
module Loom
  class AudioHash < Hash
    def volume
      @volume ||= ($loom && $loom.platform?(:ios) rescue false) ? 0.4 : 1.0
      return 0.0 if muted_in_background?
      @volume
    end

    def volume= value
      v = value.to_f
      v = 0.0 if v < 0.0
      v = 1.0 if v > 1.0
      @volume = v
    end

    def sync!
      $loom.update_simulation_audio_state
      nil
    end

    def []= key, value
      return super(key, value) if value.nil?
      unless value.is_a? Hash
        raise "\n* ERROR: ~args.audio~ only accepts instances of type ~Hash~.\nThe value you are attempting to send to ~args.audio~ has\nan instance type of ~#{value.class.name}~.\n"
      end
      if value.key?(:cptr)
        log_once_important :audio_queue_request_skipped, requeue_warning(key, value)
        return value
      end
      super(key, value)
    end

    private

    def muted_in_background?
      return false unless $args && Kernel.tick_count != 0
      loom = $args.loom
      return false unless loom && loom.production
      return false unless (loom.platform?(:web) rescue false)
      !$args.inputs.keyboard.has_focus
    rescue StandardError
      false
    end

    def requeue_warning key, value
      "\n* WARNING: ~Hash~ sent to ~args.audio~ has been ignored.\nThe value you are trying to send to ~args.audio~ has been previously\n" \
      "queued and cannot be reused. If you want to queue this audio again, then\nclone the ~Hash~ first.\n** IMPORTANT:\n" \
      "The cloned instance **must exclude the ~:cptr~ key**.\n** Key: #{key}\n** Value:\n#{value.inspect}\n" \
      "** All Audio Entries\n#{inspect}\n** Backtrace:\n#{(caller || []).join("\n")}\n"
    end
  end

  class Runtime
    # Looping sounds moved to args.audio; the old call only says so, once.
    def stop_music
      log_once :stop_music_is_deprecated, Messages.messages_stop_music_is_deprecated
      nil
    end
  end

  # A one-shot sound pushed to outputs.sounds.
  class Sound
    include SerializedText

    attr_accessor :path, :gain

    def self.parse v
      return nil if v.nil?
      return new(path: v) if v.is_a? String
      return new(v) if v.is_a? Hash
      return v if v.is_a? Sound
      raise "* ERROR: I don't know how to parse #{v || '(nil)'} into a #{name}."
    end

    def initialize opts = {}
      @path = opts[:path] || opts[:input]
      @gain = opts[:gain] || 1.0
    end

    def serialize
      { path: @path, gain: @gain }
    end
  end
end
