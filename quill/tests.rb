# The game's test runner (--test).
module Loom
  class Tests
    attr_accessor :passed, :failed

    def initialize
      @passed = []
      @failed = []
    end

    def start
    end
  end
end
