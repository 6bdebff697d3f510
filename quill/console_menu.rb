# The row of buttons at the console's top right.
module Loom
  class Console
    class Menu
      attr_accessor :menu_shown

      def initialize console
        @console = console
        @menu_shown = false
      end

      # [row, columns from the last one, text, action]
      def buttons
        if $loom && $loom.production
          [[0, 1, "start replay", :start_replay], [0, 3, "record gameplay", :record_gameplay],
           [0, 5, "close console", :close_console], [1, 1, "scroll up", :scroll_up],
           [1, 3, "scroll down", :scroll_down], [1, 5, "scroll end", :scroll_end]]
        elsif !@menu_shown
          [[0, 1, "show menu", :show_menu]]
        else
          [[0, 9, "scroll up", :scroll_up], [0, 7, "scroll down", :scroll_down], [0, 5, "scroll end", :scroll_end],
           [0, 3, "close console", :close_console], [0, 1, "hide menu", :hide_menu],
           [1, 7, "record gameplay", :record_gameplay], [1, 5, "start replay", :start_replay],
           [1, 3, "framerate diagnostics", :framerate_diagnostics], [1, 1, "reset game", :reset_game],
           [2, 1, "docs", :docs], [2, 3, "itch wizard", :itch_wizard]]
        end
      end

      def tick args
        layout = args.layout
        last = layout.col_max_index
        alpha = 255 * @console.slide_progress ** 2
        out = args.outputs.reserved
        mouse = args.inputs.mouse
        buttons.each do |row, from_right, text, action|
          rect = layout.rect(row: row, col: last - from_right, w: 2, h: 1)
          __draw_button__ out, rect, text, alpha
          next unless mouse.click && mouse.click.inside_rect?(rect)
          mouse.click = nil if mouse.respond_to?(:click=)
          run action
        end
      end

      def __draw_button__ out, rect, text, alpha
        x, y, w, h = rect[:x], rect[:y], rect[:w], rect[:h]
        out << { x: x, y: y, w: w, h: h, r: 0, g: 0, b: 0, a: alpha, path: :solid, primitive_marker: :sprite }
        # Two pixels wide: a window smaller than the grid shows the scene scaled down, which can
        # skip every row of a one-pixel edge.
        out << { x: x, y: y, w: w, h: h, r: 255, g: 255, b: 255, a: alpha, primitive_marker: :border }
        out << { x: x + 1, y: y + 1, w: w - 2, h: h - 2, r: 255, g: 255, b: 255, a: alpha, primitive_marker: :border }
        lines = text.wrapped_lines(5).map(&:strip)
        lines.each_with_index do |line, i|
          ly = y + h / 2 + (lines.length * 14) / 2 - i * 14
          out << { x: x + w / 2, y: ly, text: line, size_enum: -3, alignment_enum: 1, r: 255, g: 255, b: 255,
                   a: alpha, primitive_marker: :label }
        end
      end

      def run action
        case action
        when :show_menu then @menu_shown = true
        when :hide_menu then @menu_shown = false
        when :scroll_up then @console.scroll_up_half
        when :scroll_down then @console.scroll_down_half
        when :scroll_end then @console.scroll_to_bottom
        when :close_console
          @menu_shown = false
          @console.hide
        when :reset_game then $loom.reset if $loom
        when :start_replay then $replay.start("replay.txt", speed: 1) if $replay.respond_to?(:start)
        when :record_gameplay then $recording.start(100) if $recording.respond_to?(:start)
        when :framerate_diagnostics
          @console.scroll_to_bottom
          $loom.framerate_diagnostics if $loom
        when :itch_wizard
          @console.scroll_to_bottom
          $wizards.itch.restart if $wizards.respond_to?(:itch) && $wizards.itch.respond_to?(:restart)
        when :docs
          $loom.open_docs if $loom.respond_to?(:open_docs)
        end
      end
    end
  end
end
