# Platform names and their capability tags.
module Loom
  class Runtime
    module Platform
      PLATFORM_TAGS = {
        "Mac OS X" => [:desktop, :macos, :osx, :mac, :macosx],
        "macOS" => [:desktop, :macos, :osx, :mac, :macosx],
        "Windows" => [:desktop, :windows, :win],
        "Linux" => [:desktop, :linux, :nix],
        "Emscripten" => [:web, :wasm, :html, :emscripten],
        "iOS" => [:mobile, :ios, :touch, :locked_down],
        "Android" => [:mobile, :android, :touch, :locked_down],
        "Steam Deck" => [:steamdeck, :steam_deck, :steam, :steam_tenfoot],
        "PlayStation 5" => [:ps5, :console, :locked_down],
        "Nintendo Switch" => [:switch, :console, :locked_down],
        "Nintendo Switch 2" => [:switch2, :console, :locked_down]
      }

      def platform
        @platform
      end

      def platform= value
        unless PLATFORM_TAGS.key?(value)
          lines = PLATFORM_TAGS.keys.map { |k| "  $loom.platform = \"#{k}\"" }.join("\n")
          raise "* ERROR: ~#{value}~ is not a valid platform name. Valid values are:\n#{lines}\n" \
                "For a Steam release set ~$loom.is_steam_release = true~ in addition to the platform."
        end
        @platform = value
        @platform_mappings = nil
      end

      def is_steam_release
        @is_steam_release
      end

      def is_steam_release= value
        @is_steam_release = value
        @platform_mappings = nil
      end

      def platform_mappings
        return @platform_mappings if @platform_mappings
        m = {}
        PLATFORM_TAGS.each { |name, tags| m[name] = tags.dup }
        m["Emscripten"] << :touch if @platform == "Emscripten" && @args && @args.inputs.touch_enabled
        if @is_steam_release
          ["Mac OS X", "macOS", "Windows", "Linux"].each do |name|
            m[name].concat([:steam, :steam_desktop, :steamdesktop])
            m[name] << :steam_tenfoot if @is_steam_tenfoot
          end
        end
        @platform_mappings = m
      end

      def platform? value
        return true if value.is_a?(String) && PLATFORM_TAGS.key?(value)
        (platform_mappings[@platform] || []).include?(value.to_s.to_sym)
      end
    end
  end
end
