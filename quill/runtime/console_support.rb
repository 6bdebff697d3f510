# The runtime's side of the console: turning it on and off, toasts and the console button.
module Loom
  class Runtime
    module ConsoleSupport
      def disable_console
        disable_reset_via_ctrl_r
        @console.disable
      end

      def disable_console!
        disable_console
      end

      def enable_console
        enable_reset_via_ctrl_r
        @console.enable
      end

      def enable_console!
        enable_console
      end

      def show_console reason = nil
        @console.show reason
      end

      def hide_console
        @console.hide
      end

      def toast id, message
        @console.toast id, message
      end

      def print_console_activation_help
        return if @no_tick || @console_activation_help_shown
        @console_activation_help_shown = true
        log_info "* INFO: Hello World!\nThis is the Quillmoss Console.\nType \"docs\" and press the ENTER key for documentation.\n" \
                 "This notification will not be displayed when you release your game (it only displays during development).\n"
      end

      def console_button_primitive
        @console.console_button_primitive @args
      end

      def text_font
        nil
      end

      def help
        @console.print_to_console Kernel.docs
        :console_silent_eval
      end

      def export_docs!
        Kernel.export_docs!
      end

      # Opens a file or folder below the base folder (beside the executable, where the log, the
      # source backups and the exported documentation are written, whatever game runs) with the
      # desktop's opener; "" opens the base folder itself.
      def open_base_dir name = ""
        name = name.to_s
        if name.start_with?("/") || name.include?("\\") || name.split("/").any? { |s| s == "." || s == ".." }
          log_error "* ERROR: ~$loom.open_base_dir~ opens a file or folder below the engine's folder, such as " \
                    "\"docs/static/docs.html\"; #{name.inspect} is not one."
          return false
        end
        @ffi_misc.open_path(name.empty? ? get_base_dir : File.join(get_base_dir, name))
      end

      # Opens a file of the exported documentation; the whole documentation is exported first
      # when it has not been yet.
      def open_docs file = "docs/static/docs.html"
        name = file.to_s
        if name.empty?
          log_error "* ERROR: ~$loom.open_docs~ opens a file of the exported documentation, such as \"docs/static/docs.html\"."
          return false
        end
        export_docs! if name == "docs/static/docs.html" && !File.exist?(File.join(get_base_dir, name))
        open_base_dir name
      end
    end
  end
end
