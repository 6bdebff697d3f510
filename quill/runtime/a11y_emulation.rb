# Accessibility emulation and the accessibility step after each tick.
module Loom
  class A11yEmulation
    def initialize runtime
      @runtime = runtime
    end
  end

  class Runtime
    module A11y
      def a11y_tick_loom_engine_after
      end

      def a11y_enabled?
        @a11y_enabled
      end
    end
  end
end
