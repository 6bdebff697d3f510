# Window commands: thin fronts of the FFI::Draw natives.
module Loom
  class Runtime
    module Window
      def can_resize_window?
        ![:steamdeck, :ios, :android, :console, :steam_tenfoot].any? { |t| platform?(t) }
      end

      def can_move_window?
        ![:steamdeck, :ios, :android, :web, :console].any? { |t| platform?(t) }
      end

      def can_close_window?
        ![:ios, :web, :console].any? { |t| platform?(t) }
      end

      def set_window_title title
        @ffi_draw.set_window_title(title.nil? ? "" : title.to_s)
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
    end
  end
end
