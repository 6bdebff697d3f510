# Pass properties the scene builder reads, and clearing the passes at the start of a tick.
module Loom
  class Runtime
    module Draw
      def passes
        @args.passes
      rescue Exception => e
        pretty_print_exception_and_export! e
        pause!
        []
      end

      def target pass
        pass ? pass.target : nil
      end

      def render_width pass
        pass ? pass.width : 0
      end

      def render_height pass
        pass ? pass.height : 0
      end

      def render_transient pass
        pass ? pass.transient : false
      end

      def clear_draw_primitives pass
        pass.target = nil
        pass.width = nil
        pass.height = nil
        pass.clear_non_static if @slowmo_debounce.nil?
        pass.clear_non_static_reserved
      end

      def clear_draw_passes
        clear_draw_primitives @args.outputs
        @args.passes.each { |pass| clear_draw_primitives pass }
        @args.passes.clear
        @args.clear_render_targets
        @args.clear_pixel_arrays
      end
    end

    module DrawVR
    end

    module Shaders
      def shader_metadata
        @shader_metadata
      end
    end

    module Autocomplete
    end

    module Deprecated
      def current_framerate_raw
        raise "  * ERROR:\n  current_framerate_raw has been deprecated, use current_framerate instead.\n\n"
      end

      def suppress_print_help_when_mouse_clicked
        raise "* ERROR: loom.suppress_print_help_when_mouse_clicked has been deprecated. Use loom.log_level which can have the value of :on or :off."
      end

      def suppress_framerate_warning
        raise "* ERROR: loom.suppress_framerate_warning has been deprecated. Use loom.log_level which can have the value of :on or :off."
      end

      def suppress_print_help_when_mouse_clicked= value
        raise "* ERROR: loom.suppress_print_help_when_mouse_clicked has been deprecated. Use loom.log_level = :off."
      end

      def suppress_framerate_warning= value
        raise "* ERROR: loom.suppress_framerate_warning has been deprecated. Use loom.log_level = :off."
      end

      def take_screenshot= value
        raise "* ERROR: loom.take_screenshot= has been deprecated. Instead do: args.outputs.screenshots << [0, 0, 1280, 720 'screenshot.png']."
      end
    end
  end
end
