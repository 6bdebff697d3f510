# The runtime's window and renderer commands that pass straight to FFI::Draw: the cursor, the
# mouse grab, URLs, text input, pixels of an image and the simulated render resets.
module Loom
  class Runtime
    module WindowCommands
      def cursor_shown?
        @cursor_shown
      end

      def show_cursor
        return nil if @cursor_shown
        @cursor_shown = true
        @ffi_draw.toggle_cursor true
        nil
      end

      # While the console is open the cursor stays visible; hiding it waits for the console.
      def hide_cursor
        return nil unless @cursor_shown
        if @console && @console.respond_to?(:visible?) && @console.visible?
          @cursor_shown = true
          @ffi_draw.toggle_cursor true
          return nil
        end
        @cursor_shown = false
        @ffi_draw.toggle_cursor false
        nil
      end

      def set_system_cursor type
        @ffi_draw.set_system_cursor type.to_s
      end

      def set_cursor fname, hot_x = 0, hot_y = 0
        @ffi_draw.set_cursor fname, hot_x, hot_y
      end

      def set_mouse_grab value
        return nil if @mouse_grab_set && @mouse_grab == value
        @mouse_grab_set = true
        @mouse_grab = value
        @ffi_draw.set_mouse_grab value.to_i
      end

      def openurl url
        @ffi_draw.openurl url
      end
      alias open_url openurl

      def mailto email: nil, subject: nil, body: nil, exception: nil
        openurl "mailto:#{email}?subject=#{subject}&body=#{body}"
      end

      def simulate_render_targets_reset
        @ffi_draw.simulate_render_targets_reset
      end

      def simulate_render_device_reset
        @ffi_draw.simulate_render_device_reset
      end

      def get_pixels path
        pixels, w, h = @ffi_file.load_image path
        { pixels: pixels, w: w, h: h }
      end

      def start_text_input
        @text_input_enabled = true
        @text_input_enabled_global_at = Kernel.global_tick_count
        @ffi_draw.start_text_input
      end

      def stop_text_input
        @text_input_enabled = false
        @ffi_draw.stop_text_input
      end
    end

    include WindowCommands
  end
end
