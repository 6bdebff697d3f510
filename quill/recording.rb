# Recording and replay of input.
module Loom
  class Recording
    attr_reader :runtime

    def initialize runtime
      @runtime = runtime
      @is_recording = false
      @is_replaying = false
    end

    def is_recording?
      @is_recording
    end

    def is_replaying?
      @is_replaying
    end

    def tick_before
    end

    def tick_after
    end

    def stop_recording_if_needed file_name
    end

    def serialize
      { is_recording: @is_recording, is_replaying: @is_replaying }
    end
  end

  class Replay
  end
end
