# args.audio: the game's sounds by name, kept in step with the native sources after each tick.
module Loom
  class AudioHash < Hash
  end
end
