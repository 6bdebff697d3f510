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

      STEAM_DESKTOP_TAGS = [:steam, :steam_desktop, :steamdesktop, :steam_tenfoot]

      # A platform name in the table is always true; anything else asks the current platform's tags.
      def platform? value
        return true if value.is_a?(String) && PLATFORM_TAGS.key?(value)
        tag = value.to_s.to_sym
        return true if (platform_mappings[@platform] || []).include?(tag)
        __warn_unknown_platform_value__ value unless __known_platform_tag__?(tag)
        false
      end

      def __known_platform_tag__? tag
        STEAM_DESKTOP_TAGS.include?(tag) || tag == :touch || PLATFORM_TAGS.any? { |_, tags| tags.include?(tag) }
      end

      # A value that no platform has is most likely a typo: say which ones exist, once per value.
      def __warn_unknown_platform_value__ value
        names = PLATFORM_TAGS.keys.map { |k| "  #{k.inspect}" }.join("\n")
        tags = (PLATFORM_TAGS.values.flatten + STEAM_DESKTOP_TAGS).uniq.map { |t| "  #{t.inspect}" }.join("\n")
        log_once :platform_unknown_value, value.to_s.to_sym,
                 "* WARNING: ~platform?(#{value.inspect})~ is never true: no platform has that name or tag.\n" \
                 "** Platform names\n#{names}\n** Platform tags\n#{tags}\n"
      end
    end
  end
end
