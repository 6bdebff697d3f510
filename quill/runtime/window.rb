# Window commands: thin fronts of the FFI::Draw natives, refused where the platform owns the window.
module Loom
  class Runtime
    module Window
      HD_MAX_SCALE_NOTICE = "* INFO - ~set_hd_max_scale~ ignored.\n" \
                            "HD Mode is not enabled. Go to your game's =metadata/game_metadata.txt= file, " \
                            "make the following changes, and restart:\n\n" \
                            "  # enable HD Mode\n  hd=true\n\n" \
                            "  # optionally enable High DPI\n  highdpi=true\n\n" \
                            "  # optionally disable letterbox\n  hd_letterbox=false\n\n"

      def __platform_any__? tags
        tags.any? { |t| platform?(t) }
      end

      def can_resize_window?
        !__platform_any__?([:steamdeck, :ios, :android, :console, :steam_tenfoot])
      end

      def can_move_window?
        !__platform_any__?([:steamdeck, :ios, :android, :web, :console])
      end

      def can_close_window?
        !__platform_any__?([:ios, :web, :console])
      end

      def window_fullscreen?
        @window_fullscreen ? true : false
      end

      def toggle_window_fullscreen
        set_window_fullscreen !window_fullscreen?
      end

      # Leaving or entering fullscreen drops the mouse grab; grab again with the game's mode.
      def set_window_fullscreen enable = true
        enable = enable ? true : false
        return nil if enable == window_fullscreen?
        @window_fullscreen = enable
        @ffi_draw.toggle_fullscreen enable
        @ffi_draw.set_mouse_grab 0
        @ffi_draw.set_mouse_grab @mouse_grab
        nil
      end

      def set_window_title title
        @ffi_draw.set_window_title(title.nil? ? "" : title)
      end

      def set_window_scale scale, aspect_unit_w = 16, aspect_unit_h = 9
        @ffi_draw.set_window_scale scale, aspect_unit_w, aspect_unit_h
      end

      def set_window_size w_px, h_px
        @ffi_draw.set_window_size w_px, h_px
      end

      def set_window_position x_px, y_px
        @ffi_draw.set_window_position x_px, y_px
      end

      def move_window_to_next_display
        @ffi_draw.move_window_to_next_display if can_move_window?
      end

      def raise_window
        @ffi_draw.raise_window unless @production
      end

      def maximize_window
        @ffi_draw.maximize_window if can_resize_window?
      end

      def can_change_orientation?
        return false if __platform_any__?([:steamdeck, :web])
        return @ffi_misc.cvar_get("game_metadata.orientation_both") ? true : false if __platform_any__?([:ios, :android])
        true
      end

      def set_orientation name
        toggle_orientation unless @orientation == name
      end

      def toggle_orientation
        @ffi_draw.toggle_orientation if can_change_orientation?
      end

      def set_hd_max_scale value
        unless Grid.hd?
          puts HD_MAX_SCALE_NOTICE
          return nil
        end
        @ffi_draw.set_hd_max_scale value
      end

      def set_scale_quality value
        @ffi_draw.set_scale_quality value
      end

      def set_hd_letterbox value
        toggle_hd_letterbox unless Grid.letterbox == value
      end

      def toggle_hd_letterbox
        return nil unless Grid.hd?
        Grid.letterbox = !Grid.letterbox
        @ffi_draw.toggle_hd_letterbox
      end
    end
  end
end
