# The controller configuration screen.
module Loom
  class Controller
    class Config
      def initialize runtime
        @runtime = runtime
        @active = false
      end

      def active?
        @active
      end

      def tick
      end
    end
  end
end
