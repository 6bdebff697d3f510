# Downloading a single Ruby library file into the game.
module Loom
  class Runtime
    module DownloadStbRb
      def tick_download_stb_rb
      end
    end
  end
end
