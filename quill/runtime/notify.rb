# A short notification strip at the bottom of the screen, mirrored to the console.
module Loom
  class Runtime
    module Notify
      FADE_TICKS = 15

      # [font, line height, logo y offset, icon x offset, icon size, label size px, characters per line]
      NOTIFICATION_LAYOUT_DEFAULT = ["font.ttf", 1.0, 4, 4, 32, 20, 72]
      NOTIFICATION_LAYOUTS = {
        [64, 64] => ["tiny.ttf", 0.7, 2, 2, 12, 10, 12],
        [128, 128] => ["tiny.ttf", 0.7, 2, 2, 20, 10, 26],
        [256, 256] => ["tiny.ttf", 0.7, 2, 4, 24, 10, 54],
        [84, 48] => ["tiny.ttf", 0.7, 2, 2, 12, 10, 18],
        [48, 84] => ["tiny.ttf", 0.7, 2, 2, 12, 10, 8],
        [114, 64] => ["tiny.ttf", 0.7, 2, 2, 12, 10, 22],
        [64, 114] => ["tiny.ttf", 0.7, 2, 2, 12, 10, 11],
        [128, 72] => ["tiny.ttf", 0.7, 2, 2, 12, 10, 26],
        [72, 128] => ["tiny.ttf", 0.7, 2, 2, 12, 10, 13],
        [160, 90] => ["tiny.ttf", 0.7, 2, 2, 12, 10, 32],
        [90, 160] => ["tiny.ttf", 0.7, 2, 2, 12, 10, 16],
        [228, 128] => ["tiny.ttf", 0.7, 2, 2, 12, 10, 50],
        [128, 228] => ["tiny.ttf", 0.7, 2, 2, 12, 10, 26],
        [256, 144] => ["tiny.ttf", 0.7, 2, 4, 24, 10, 54],
        [144, 256] => ["tiny.ttf", 0.7, 2, 4, 24, 10, 26],
        [320, 180] => ["tiny.ttf", 0.7, 2, 4, 24, 10, 70],
        [180, 320] => ["tiny.ttf", 0.7, 2, 4, 24, 10, 32],
        [512, 512] => ["font.ttf", 1.0, 4, 4, 40, 20, 52],
        [720, 720] => ["font.ttf", 1.0, 4, 4, 40, 20, 72],
        [454, 256] => ["font.ttf", 1.0, 4, 4, 40, 20, 40],
        [256, 454] => ["font.ttf", 1.0, 4, 4, 40, 20, 20],
        [640, 360] => ["font.ttf", 1.0, 4, 4, 40, 20, 64],
        [360, 640] => ["font.ttf", 1.0, 4, 4, 40, 20, 32],
        [910, 512] => ["font.ttf", 1.0, 4, 4, 40, 20, 94],
        [512, 910] => ["font.ttf", 1.0, 4, 4, 40, 20, 48],
        [1024, 576] => ["font.ttf", 1.0, 4, 4, 40, 20, 100],
        [576, 1024] => ["font.ttf", 1.0, 4, 4, 40, 20, 56],
        [1280, 720] => ["font.ttf", 1.0, 4, 4, 40, 20, 136],
        [720, 1280] => ["font.ttf", 1.0, 4, 4, 40, 20, 72]
      }

      def notify! message, duration = 300
        return nil if @production
        message = (message.nil? ? "" : message).to_s
        return nil if message == @notification_message
        __show_notification__ message, duration, 255
      end

      def notify message, duration = 300
        notify! message, duration
      end

      def notify_subdued!
        notify! "", 60
      end

      def notify_extended! opts = {}
        message = (opts[:message] || "").to_s
        env = opts[:env] || :dev
        return nil if @production && env != :prod
        return nil if !opts[:overwrite] && message == @notification_message
        __show_notification__ message, opts[:duration] || 300, opts[:a] || 255
      end

      def notify_extended opts = {}
        notify_extended! opts
      end

      def __show_notification__ message, duration, max_alpha
        @global_notification_at = Kernel.global_tick_count
        @notification_duration = duration
        @notification_message = message
        @notification_max_alpha = max_alpha
        @console.add_text "* NOTIFY: #{message}" unless message.strip.empty?
        nil
      end

      def notification_message
        @notification_message
      end

      def tick_notification
        return if Kernel.tick_count < 0
        return if @production
        if @console.visible?
          @notification_message = nil
          @global_notification_at = nil
          return
        end
        return if @notification_message.nil? || @notification_duration.nil? || @global_notification_at.nil?
        elapsed = Kernel.global_tick_count - @global_notification_at
        if elapsed > @notification_duration
          @notification_message = nil
          @global_notification_at = nil
          return
        end
        alpha = notification_alpha elapsed, @notification_duration
        # notify_extended! can ask for a fainter strip; the fade never goes above it.
        alpha = [alpha, @notification_max_alpha || 255].min
        @args.outputs.reserved << notification_prefab(@notification_message, alpha)
      end

      def notification_alpha elapsed, duration
        remaining = duration - elapsed
        if elapsed < FADE_TICKS
          (__smooth_start__(elapsed, FADE_TICKS) * 255).to_i
        elsif remaining < FADE_TICKS
          (__smooth_start__(remaining, FADE_TICKS) * 255).to_i
        else
          255
        end
      end

      def __smooth_start__ elapsed, ticks
        t = elapsed.to_f / ticks
        t = 0.0 if t < 0
        t = 1.0 if t > 1
        t * t
      end

      def notification_layout w, h
        NOTIFICATION_LAYOUTS[[w.to_i, h.to_i]] || NOTIFICATION_LAYOUT_DEFAULT
      end

      def notification_prefab message, alpha
        grid = @args.grid
        left = grid.left
        bottom = grid.bottom
        if grid.aspect_size && grid.aspect_size <= 32
          return [{ primitive_marker: :sprite, x: left + 2, y: bottom + 2, w: 8, h: 8, path: "console-logo.png", a: alpha }]
        end

        font, line_height, logo_dy, icon_dx, icon_size, size_px, chars_per_line = notification_layout(grid.w, grid.h)
        logo_y = bottom + logo_dy
        logo_x = left + icon_dx
        message = Console::Text.plain(message.to_s)
        if message.strip.empty?
          return [{ primitive_marker: :sprite, x: logo_x, y: logo_y, w: icon_size, h: icon_size, path: "console-logo.png", a: alpha }]
        end

        lines = String.wrapped_lines(message, chars_per_line)
        line_px = line_height * size_px
        text_h = [lines.length * line_px, icon_size + 8].max
        strip_h = lines.length > 1 ? text_h + line_px : text_h
        center_y = logo_y + (text_h / 2 * line_height).floor
        text_x = left + icon_size + icon_dx + 4

        prefab = [{ primitive_marker: :sprite, x: left, y: bottom, w: grid.w, h: strip_h, path: "solid",
                    r: 0, g: 0, b: 0, a: alpha }]
        if lines.length == 1
          prefab << { primitive_marker: :label, x: text_x, y: center_y, text: lines[0].lstrip.rstrip, size_px: size_px,
                      font: font, r: 255, g: 255, b: 255, a: alpha, anchor_x: 0, anchor_y: 0.5 }
        else
          baseline = bottom + strip_h - line_px
          lines.each_with_index do |line, i|
            prefab << { primitive_marker: :label, x: text_x, y: baseline, text: line.lstrip.rstrip, size_px: size_px,
                        font: font, r: 255, g: 255, b: 255, a: alpha, anchor_x: 0, anchor_y: 0.5 + i * line_height }
          end
        end
        prefab << { primitive_marker: :sprite, x: logo_x, y: center_y - icon_size / 2, w: icon_size, h: icon_size,
                    path: "console-logo.png", a: alpha }
        prefab
      end
    end
  end
end
