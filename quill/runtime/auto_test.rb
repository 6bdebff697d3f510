# Automated test runs and replay rendering.
module Loom
  class Runtime
    module AutoTest
      def tick_auto_test
      end

      def render_replay_mouse
      end
    end
  end
end
