# The development HTTP API.
module Loom
  class Api
    def tick args
    end
  end
end
