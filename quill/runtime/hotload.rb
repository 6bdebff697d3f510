# Hot reload: poll the modification times of the Ruby files about once a second and reload a
# changed file in place.
module Loom
  class Runtime
    module Hotload
      # RUNTIME_SOURCE_FILES, the runtime's own files in load order, is the list the build compiled
      # the runtime from (quill/load_order.txt); the host defines it when it loads the runtime.

      def hotload_init
        @hotload_debounce = 0
        @file_mtimes = {}
        @hotload_global_at = -1
        files_to_reload.each { |f| init_mtimes f }
      end

      def core_files_to_reload
        ["repl.rb", "app/main.rb", "app/repl.rb", "app/tests.rb", "app/test.rb", "app/stdin.rb"]
      end

      def files_to_reload
        list = @rcb_release_mode ? [] : RUNTIME_SOURCE_FILES.dup
        (list + core_files_to_reload + @required_files).uniq
      end

      # A shader's entry holds the stamp of the text it was last compiled from, recorded by the
      # compile: a reset keeps it, or a change saved before the reset would never be compiled.
      def init_mtimes file
        # A gone file keeps its mark, so it is loaded when it comes back.
        return if @file_mtimes[file] && @file_mtimes[file][:gone]
        if file.end_with?(".hlsl")
          return if @file_mtimes.key?(file)
          t = __shader_file_stamp__(file)
        else
          t = @ffi_file.mtime(file)
        end
        @file_mtimes[file] = { current: t, last: t }
      end

      def tick_hotload
        tick_shader_reloads
        return if @production && !@remote_hotload_enabled
        return if Kernel.tick_count <= 0 && !@paused
        hotload_source_files
      end

      def hotload_source_files
        rate = current_framerate
        step = rate == 0 ? 1 : 60 / rate
        step = 1 if step < 1
        @hotload_debounce += step
        return if @hotload_debounce < 60
        @hotload_debounce = 0
        (files_to_reload + __gone_ruby_files__).uniq.each { |f| reload_if_needed f }
      end

      # Files seen before that are not there now: still watched, so that one brought back (by
      # `git checkout`, a generator, a folder renamed away and back) is loaded again.
      def __gone_ruby_files__
        @file_mtimes.keys.select { |f| @file_mtimes[f][:gone] }
      end

      def reload_if_needed file, force = false
        if file.end_with?(".rb")
          reload_ruby_file_if_needed file, force
        elsif file.end_with?(".hlsl")
          reload_shader_file_if_needed file, force
        end
      end

      # A file that goes away keeps an entry marked gone, with no time: whatever time it has
      # when it comes back differs, so it is loaded again then (and a required one is watched
      # as required again). A file that is empty or a folder loads nothing: that is said once,
      # and it is looked at every poll until it can be loaded, so text written into it within
      # the same second is not missed.
      def reload_ruby_file_if_needed file, force = false
        t = @ffi_file.mtime(file)
        entry = @file_mtimes[file]
        if t < 0
          __ruby_file_gone__ file, entry
          return
        end
        entry ||= (@file_mtimes[file] = { current: t, last: t })
        entry[:current] = t
        return if !force && entry[:current] == entry[:last] && !entry[:unloadable]
        return if __ruby_file_unloadable__ file, entry

        if entry.delete(:gone) && entry.delete(:required)
          @required_files << file unless @required_files.include?(file)
        end
        @hotload_global_at = Kernel.global_tick_count
        @load_status = :quillmoss_started if @load_status == :main_rb_load_error_shown
        on_load_succeeded file if reload_ruby_file(file)
        entry[:last] = entry[:current]
      end

      def __ruby_file_gone__ file, entry
        # Files that never existed (the optional core files) are simply not there yet.
        return unless entry && entry[:last] && entry[:last] >= 0
        required = @required_files.delete(file)
        @file_mtimes[file] = { current: -1, last: -1, gone: true, required: !required.nil? }
        log_debug "* INFO - Removed #{file} from hotload list because it no longer exists."
      end

      # True (and said once) while the file is a folder or empty.
      def __ruby_file_unloadable__ file, entry
        stat = @ffi_file.stat(file)
        reason = if stat && stat[:file_type] == :directory then "is a folder, not a Ruby file"
                 elsif stat && stat[:file_size] == 0 then "is empty"
                 end
        unless reason
          entry.delete(:unloadable)
          return false
        end
        unless entry[:unloadable] == reason
          log_warn "* WARNING: #{file} #{reason}: nothing was loaded; the game goes on with the code it had.", "Engine"
        end
        entry[:unloadable] = reason
        entry[:last] = entry[:current]
        true
      end

      # A changed shader is compiled again, off the simulation thread; its stamp (modification
      # time in nanoseconds and size) is taken when the compile starts, so a save made during
      # the compile is compiled after it.
      def reload_shader_file_if_needed file, force = false
        stamp = __shader_file_stamp__ file
        return unless stamp
        entry = (@file_mtimes[file] ||= { current: stamp, last: nil })
        entry[:current] = stamp
        return if !force && entry[:current] == entry[:last]

        @hotload_global_at = Kernel.global_tick_count
        entry[:last] = entry[:current]
        compile_shader_later file
      end

      # A finished shader compile is swapped in. A failure is logged and shown as a Ruby error
      # is, in the console with the compiler's place in the red strip; it leaves the shader
      # marked not compiled, so its passes draw without it while the game and its other shaders
      # go on. The console closes again once the shader compiles.
      def tick_shader_reloads
        tick_shader_compiles do |file, error|
          if error
            log_error error.message
            @console.show_exception error, :shader_error if @console.respond_to?(:show_exception)
            next
          end
          on_load_succeeded file
          if @load_status == :main_rb_load_error_shown
            QM.reboot
          else
            unpause! if @paused
            @console.hide if @console.visible? && [:exception, :exception_on_load, :shader_error].include?(@console.show_reason)
          end
        end
      end

      def on_load_succeeded file
        reset_framerate_calculation
        @files_reloaded << file
        @reloaded_files << file
      end

      def reset_all_mtimes
        (@file_mtimes.keys + files_to_reload).uniq.each { |f| init_mtimes f }
      end
    end
  end
end
