# The host bridge: the methods the host calls to hand input, window changes and log lines over.
module Loom
  class Runtime
    module CBridge
      def new_log_entry level, ticks, subsystem, str
        @__pending_log_entry_count__ = 0
        @console.add_text str, level
        nil
      end

      def window_keyboard_focus_changed gained
        @args.inputs.keyboard.has_focus = platform?(:locked_down) ? true : gained
      end

      def window_mouse_focus_changed gained
        @args.inputs.mouse.has_focus = platform?(:locked_down) ? true : gained
      end

      def a11y_changed enabled
        @a11y_enabled = enabled
      end

      def windowevent_size_changed orientation_w, orientation_h, window_w, window_h, allscreen_w_px, allscreen_h_px,
                                   allscreen_offset_x_px, allscreen_offset_y_px, native_scale, texture_scale_enum,
                                   render_scale, high_dpi_scale, refresh_rate, aspect_hash
        g = @args.grid
        g.w = orientation_w
        g.h = orientation_h
        g.allscreen_w_px = allscreen_w_px
        g.allscreen_h_px = allscreen_h_px
        g.native_scale = native_scale
        g.texture_scale_enum = texture_scale_enum
        g.texture_scale = texture_scale_enum / 100.0
        g.render_scale = render_scale
        g.high_dpi_scale = high_dpi_scale
        g.refresh_rate = refresh_rate
        if aspect_hash.is_a?(Hash)
          g.aspect_mode = aspect_hash[:aspect_mode]
          g.aspect_size = aspect_hash[:aspect_size]
          g.__aspect_ratio_w__ = aspect_hash[:aspect_ratio_w]
          g.__aspect_ratio_h__ = aspect_hash[:aspect_ratio_h]
        end
        g.origin_center? ? g.__origin_center__!(force: true) : g.__origin_bottom_left__!(force: true)
        @args.events[:resize_occurred] = true
        nil
      end

      def mouse_move_relative x, y, relative_x, relative_y, sender = nil
        m = @args.inputs.mouse
        m.x = @args.grid.untransform_x(x)
        m.y = @args.grid.untransform_y(y)
        m.relative_x = relative_x
        m.relative_y = -relative_y
        nil
      end

      def mouse_move x, y, sender = nil
        mouse_move_relative x, y, 0, 0, sender
      end

      def inputs_tick_before
        @args.inputs.tick_before
      end

      def inputs_tick_after
        @args.inputs.tick_after
      end

      def new_http_request request
        @http_requests << request
        nil
      end

      def reject_stale_http_requests
      end
    end
  end
end
