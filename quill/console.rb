# The in-game console.
module Loom
  class Console
    attr_accessor :visible, :toggled_at, :show_reason, :last_command_written_at, :archived_log

    def initialize
      @visible = false
      @toggled_at = -1
      @show_reason = nil
      @last_command_written_at = -1
      @archived_log = []
      @disabled = false
    end

    def visible?
      @visible
    end

    def hidden?
      !@visible
    end

    def show reason = nil
      return if @disabled
      @show_reason = reason
      @visible = true
      @toggled_at = Kernel.global_tick_count
    end

    def hide
      @visible = false
      @show_reason = nil
      @toggled_at = Kernel.global_tick_count
    end

    def disable
      @disabled = true
      @visible = false
    end

    def add_text text, level = nil
      @archived_log << text.to_s
      @archived_log.shift while @archived_log.length > 1000
    end

    def set_command text, reason = nil
      @command = text
      @command_reason = reason
      @last_command_written_at = Kernel.global_tick_count
    end

    def current_command
      @command
    end

    def forget_toast_ids
    end

    def save_history
    end

    def tick args
    end
  end
end
