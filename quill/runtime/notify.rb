# A short notification strip at the bottom of the screen, mirrored to the console.
module Loom
  class Runtime
    module Notify
      def notify! message, duration = 300
        return if @production
        message = (message.nil? ? "" : message).to_s
        return if message == @notification_message
        @global_notification_at = Kernel.global_tick_count
        @notification_duration = duration
        @notification_message = message
        @console.add_text "* NOTIFY: #{message}" unless message.strip.empty?
        nil
      end

      alias_method :notify, :notify!

      def notify_subdued!
        notify! "", 60
      end

      def tick_notification
        return if Kernel.tick_count < 0
        return if @notification_message.nil? || @global_notification_at.nil?
        if @console.visible? || Kernel.global_tick_count > @global_notification_at + @notification_duration
          @notification_message = nil
          @global_notification_at = nil
        end
      end
    end
  end
end
