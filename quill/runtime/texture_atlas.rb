# HD sprite variants: the map from a sprite path to its texture per HD scale.
module Loom
  class Runtime
    module Draw
      def get_texture_atlas sprites_directory = "sprites"
        {}
      end
    end
  end
end
