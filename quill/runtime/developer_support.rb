# Developer conveniences: speed-up, slow motion, nil punning switches and timing capture.
module Loom
  class Runtime
    module DeveloperSupport
      def version
        LOOM_VERSION
      end

      def getenv name
        @ffi_misc.getenv name
      end

      def setenv name, value, overwrite
        @ffi_misc.setenv name, value, overwrite
      end

      def get_game_dir
        @ffi_file.get_game_dir.strip.gsub("//", "/")
      end

      def get_relative_game_dir
        dir = get_game_dir.sub(get_base_dir, "")
        dir = dir[2..-1] if dir.start_with?("./") || dir.start_with?(".\\")
        dir = dir[1..-1] if dir.start_with?("/")
        dir
      end

      def trace_puts!
        $trace_puts = true
      end

      def speedup! factor
        @speedup_invoked = true
        factor = [factor.to_i, 1].max
        return if factor == @speedup_factor
        unless factor == 1
          notify! "Simulation loop sped up by #{factor}x. ~args.loom.speedup! #{factor}~"
          log_info "Simulation loop sped up by #{factor}x. ~args.loom.speedup! #{factor}~"
        end
        @speedup_factor = factor
        @speedup_global_at = Kernel.global_tick_count
      end

      def slowmo! factor, should_notify = true
        @slowmo_invoked = true
        factor = [factor.to_i, 1].max
        return if factor == @slowmo_factor
        if factor != 1
          text = "Simulation loop slowed down to #{60 / factor} fps. ~args.loom.slowmo! #{factor}~"
          notify! text if should_notify
          log_info text
        else
          log_info "~def tick args~ SlowMo factor has been set to normal speed."
        end
        @slowmo_factor = factor
        @slowmo_debounce = nil
      end

      alias_method :slowdown!, :slowmo!

      def disable_nil_punning!
        return if $nil_punning_disabled
        if inside_tick?
          raise "* ERROR: Can't call disable_nil_punning inside tick.\nCall it outside of ~tick~, for example at the top of =app/main.rb=:\n\n#+begin_src\n  $loom.disable_nil_punning!\n#+end_src\n"
        end
        $nil_punning_disabled = true
        nil.unassign_method_missing if nil.respond_to?(:unassign_method_missing)
        reset if Kernel.global_tick_count >= 0
      end

      alias_method :disable_nil_coersion!, :disable_nil_punning!

      def enable_nil_punning!
        return unless $nil_punning_disabled
        if inside_tick?
          raise "* ERROR: Can't call enable_nil_punning inside tick.\nCall it outside of ~tick~, for example at the top of =app/main.rb=:\n\n#+begin_src\n  $loom.enable_nil_punning!\n#+end_src\n"
        end
        $nil_punning_disabled = false
      end

      def tick_capture_timings_before
      end

      def tick_capture_timings_after
      end
    end
  end
end
