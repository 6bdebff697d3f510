# Loading the game's Ruby files: app/main.rb at start, require and require_relative, and the
# reload queue that the host's reload native works through.
module Loom
  class Runtime
    class LoadError < Exception
      attr_accessor :inner_exception, :path

      def initialize path, inner_exception, message
        super(message)
        @path = path
        @inner_exception = inner_exception
      end
    end

    module Require
      def require_init
        @reload_list = []
        @reload_list_history = {}
        @require_stack = []
        @require_history = {}
        @reloading = false
        @reload_exception_occurred = false
      end

      def load_status
        @load_status
      end

      def debug_require!
        return if @debug_require_enabled
        @debug_require_enabled = true
        @debug_require = true
        log_info "* REQUIRE DEBUG: ~$loom.debug_require!~ enabled in =#{@require_stack.last || "app/main.rb"}=."
      end

      def __record_reload_event__ path, event
        entry = (@reload_list_history[path] ||= { current: nil, history: [] })
        record = { path: path, global_at: Kernel.global_tick_count, event: event }
        entry[:current] = record
        entry[:history] << record
        record
      end

      def most_recent_reload_history path
        entry = @reload_list_history[path]
        entry ? entry[:current] : nil
      end

      def add_to_require_queue path, changed: false
        entry = (@reload_list_history[path] ||= { current: nil, history: [] })
        current = entry[:current]
        # Only a completed load holds the path back for a second, and only for a `require` of
        # it: a file whose load failed or is still pending, or whose text changed on disk, is
        # queued at once, or the game would stay stuck on the old text (the poll marks a change
        # seen once it has handed it here).
        if !changed && current && current[:event] == :reload_completed && Kernel.global_tick_count - current[:global_at] < 60
          return
        end
        __record_reload_event__ path, :reload_queued
        log_info "** INFO: =#{path}= queued to load via ~require~. (#{Kernel.global_tick_count}, #{Kernel.tick_count})", "Engine"
        @reload_list << path unless @reload_list.include?(path)
        __require_rb_sync__ path if @load_status == :ready
      rescue Exception => e
        raise e.class, "* EXCEPTION: ~Runtime#add_to_require_queue~ failed for =#{path}=.\n#{e}"
      end

      def __require_rb_sync__ path
        return if @require_history[path] == Kernel.global_tick_count && !@reload_list.include?(path)
        @require_history[path] = Kernel.global_tick_count
        pushed = !@require_stack.include?(path)
        @require_stack << path if pushed
        begin
          reload_requested_ruby_files_synchronously
        ensure
          @require_stack.delete(path) if pushed
        end
      end

      def get_ruby_reload_list
        return [] if @reload_list.empty?
        @reload_list.each { |path| __record_reload_event__ path, :processing }
        @reloading = true
        @reload_exception_occurred = false
        @reload_list
      end

      def reload_complete
        return unless @reloading
        @reloading = false
        unless @reload_exception_occurred
          if @load_status == :main_rb_load_error_shown
            QM.reboot
            return
          end
          unpause! if @paused
          @console.hide if @console.visible? && [:exception, :exception_on_load].include?(@console.show_reason)
        end
        @reload_list_history.each do |k, v|
          next unless v[:current] && [:processing, :reload_queued].include?(v[:current][:event])
          __record_reload_event__ k, :reload_completed
          log_info "* INFO: =#{k}= reloaded. (#{Kernel.global_tick_count}, #{Kernel.tick_count})"
        end
        @last_reload_complete_global_at = Kernel.global_tick_count
        @args.layout.reset if @args && @args.layout
        reset_framerate_calculation
        process_main_rb_load_status!
      end

      def on_file_reloaded file
      end

      def pending_reload?
        return false if @load_status == :quillmoss_started
        @reload_list_history.any? { |_, v| v[:current] && [:reload_queued, :processing].include?(v[:current][:event]) }
      end

      def main_rb_reload_completed?
        ["app/main.rb", "app/main.rbc"].any? do |path|
          entry = @reload_list_history[path]
          entry && entry[:history].any? { |r| r[:event] == :reload_completed }
        end
      end

      def process_main_rb_load_status!
        @tick_method = $main.method(:tick) if $main.respond_to?(:tick)
        return if @load_status == :ready || @load_status == :boot
        return if pending_reload?
        if main_rb_reload_completed?
          reset_all_mtimes
          @load_status = :boot
        end
      end

      def reload_history
        @reload_list_history
      end

      def reload_history_pending
        @reload_list_history.reject { |_, v| v[:current] && v[:current][:event] == :reload_completed }
      end

      def __syntax_check__ file
        text = @ffi_file.read(file)
        return "Syntax OK" unless text
        @ffi_mrb.parse(text, file)
      end

      def reload_ruby_file file
        return false unless file.end_with?(".rb") || file.end_with?(".rbc")
        return true if @suppress_hotload
        Loom::Backup.backup_create file, ffi_file: @ffi_file, production: @production
        text = @ffi_file.read(file)
        return true if text.nil? || text.strip.empty?
        if @load_status == :main_rb_load_error_shown
          Kernel.tick_count = -1
          Kernel.global_tick_count = -1
          @load_status = :quillmoss_started
        end
        if file.end_with?(".rb")
          result = @ffi_mrb.parse(text, file)
          raise "** Failed to load/reload #{file}.\n#{result}\n\n" unless result == "Syntax OK"
        end
        add_to_require_queue file, changed: true
        log_debug "* INFO - Reloaded #{file}. (#{Kernel.global_tick_count})", "Engine"
        reset_framerate_calculation
        unless @subdued_notification_global_at == Kernel.global_tick_count
          @subdued_notification_global_at = Kernel.global_tick_count
          notify_subdued!
        end
        true
      rescue Exception => e
        @reload_exception_occurred = true
        pretty_print_exception_and_export! e
        pause!
        @console.show :exception
        false
      end

      def load_main_rb
        return unless @load_status == :quillmoss_started
        rb = @ffi_file.path_exists("app/main.rb")
        rbc = @ffi_file.path_exists("app/main.rbc")
        stat = rb && @ffi_file.stat("app/main.rb")
        if stat && stat[:file_type] == :directory
          @load_status = :main_rb_load_failed
          @load_status_exception = "app/main.rb is a folder, not a Ruby file."
          return
        end
        if rb
          result = __syntax_check__("app/main.rb")
          unless result == "Syntax OK"
            @load_status = :main_rb_load_failed
            @load_status_exception = result
            return
          end
        end
        if rb || rbc
          begin
            require "app/main.rb"
          rescue Exception => e
            @load_status = :main_rb_load_failed
            @load_status_exception = e.to_s
          end
        else
          @load_status = :main_rb_load_failed
          @load_status_exception = "app/main.rb not found."
        end
      end

      def get_require_metadata file
        file = file.to_s
        if file.end_with?(".hlsl")
          meta = { type: :hlsl, output_file: file, exists: @ffi_file.path_exists(file) }
          return meta
        end
        rb = if file.end_with?(".rb") then file
             elsif file.end_with?(".rbc") then file[0..-2]
             else "#{file}.rb"
             end
        rbc = "#{rb}c"
        rbc_exists = @ffi_file.path_exists(rbc)
        rb_exists = @ffi_file.path_exists(rb)
        type = rbc_exists ? :rbc : :rb
        { type: type, output_file: (rbc_exists ? rbc : rb), exists: (rb_exists || rbc_exists) }
      end

      # The game's path of a required file: relative to the game folder, with "." and ".."
      # segments resolved; nil when it would leave the game folder.
      def __game_path__ file
        text = file.to_s
        return nil if text.empty? || text.start_with?("/") || text.start_with?("~") || text.include?("\\") || text.include?("\0")
        parts = []
        text.split("/").each do |part|
          next if part.empty? || part == "."
          if part == ".."
            return nil if parts.empty?
            parts.pop
          else
            parts << part
          end
        end
        parts.empty? ? nil : parts.join("/")
      end

      def require file
        path = __game_path__(file)
        raise "#{file} is outside the game folder. ~require~ loads files of the game by their path within it, for example \"app/player.rb\"." unless path
        meta = get_require_metadata path
        raise "#{meta[:output_file]} does not exist." unless meta[:exists]
        if meta[:type] == :hlsl
          __require_hlsl_file__ meta[:output_file]
        else
          __require_rb_file__ meta[:output_file], meta[:type]
        end
        true
      rescue LoadError => e
        raise e
      rescue Exception => e
        raise LoadError.new(file, e, "* ERROR: Exception while requiring #{file}.\n#{e}\n#{e.__backtrace_to_org__}")
      end

      def __require_log__ text
        return unless @debug_require
        log_info "#{"*" * (@require_stack.length + 1)} #{text}"
      end

      def __require_rb_file__ file, type
        __require_log__ "REQUIRE: Started for =#{file}=."
        if type == :rb
          result = __syntax_check__(file)
          raise "** Failed to load #{file}.\n#{result}\n\n" unless result == "Syntax OK"
          # The first load of a file is backed up too, not only its reloads.
          Loom::Backup.backup_create file, ffi_file: @ffi_file, production: @production
        end
        add_to_require_queue file
        # The poll compares later times with the one of the text loaded now; a file it first saw
        # only after a change would take the changed time as the loaded one and never reload.
        init_mtimes file if @file_mtimes && !@file_mtimes.key?(file)
        @required_files << file unless @required_files.include?(file)
        __require_rb_sync__ file
        __require_log__ "REQUIRE: Completed for =#{file}=."
      end

      def assert_shaders_enabled!
        return if @ffi_misc.cvar_get("game_metadata.shaders") == true
        raise "* ERROR: Shader compilation is not enabled.\n\nAdd the following to your metadata/game_metadata.txt:\n\n  shaders=true\n"
      end

      def __require_hlsl_file__ file
        assert_shaders_enabled!
        @required_files << file unless @required_files.include?(file)
        compile_shader file unless @shader_metadata.key?(file)
      end

      def require_relative file
        base = @require_stack.last || "app/main.rb"
        dir = File.dirname(base)
        path = (dir == "." || dir.empty?) ? file : File.join(dir, file)
        __require_log__ "REQUIRE RELATIVE: Started for =#{file}=."
        require path
        __require_log__ "REQUIRE RELATIVE: Completed for =#{file}=."
      end
    end
  end
end

class Object
  def require file
    $loom ? $loom.require(file) : super
  end

  def require_relative file
    $loom ? $loom.require_relative(file) : super
  end
end
