# The framerate estimate and its warning.
module Loom
  class Runtime
    module Framerate
      def framerate_init
        @framerate_last_time = Time.now.to_i
        reset_framerate_calculation
      end

      def reset_framerate_calculation
        @framerate_sum = 0
        @framerate_count = 10
        @framerate_warning_global_at = -1
      end

      def current_framerate
        return 60 if @framerate_sum.nil? || @framerate_sum == 0
        value = 100.0 / ((@framerate_sum.to_f / @framerate_count) * 100.0)
        return 60 if value.nan? || value.infinite? || value > 58
        value.round
      end

      def check_framerate
        if @paused
          reset_framerate_calculation
        elsif @framerate_last_time
          @framerate_count += 1
          @framerate_sum += Time.now.to_i - @framerate_last_time
        end
        @framerate_last_time = Time.now.to_i
      rescue Exception
        reset_framerate_calculation
      end

      def check_thermal_state
      end
    end
  end
end
