# Auto-test: reruns the game's tests one poll after a test file changed; and the marker that
# shows the replayed mouse.
module Loom
  class Runtime
    module AutoTest
      def can_auto_test?
        !@production && @load_status == :ready && !!@auto_test_initialized
      end

      def __auto_test_watch__ file
        t = @ffi_file.mtime(file)
        (@auto_test_mtimes ||= {})[file] = { current: t, last: t }
      end

      def __auto_test_add__ file
        log "* INFO: Test =#{file}= found and added to hotload file list."
        reload_if_needed file, true
        @required_files << file unless @required_files.include?(file)
        __auto_test_watch__ file
      end

      def tick_auto_test
        return unless Kernel.global_tick_count % 60 == 0
        unless @auto_test_initialized
          return if Kernel.global_tick_count < 60
          @auto_test_initialized = true
          @auto_test_mtimes = {}
          @required_files.select { |f| f.end_with?("tests.rb") }.each { |f| __auto_test_add__ f }
        end
        return unless can_auto_test?
        @ffi_file.list("tests").sort.each do |name|
          file = "tests/#{name}"
          __auto_test_add__ file if name.end_with?("tests.rb") && !@auto_test_mtimes.key?(file)
        end
        if @auto_test_change_seen
          # The change was seen one pass ago: the hot reload has loaded the file since.
          @auto_test_change_seen = false
          $tests.start
          $tests.clear_summary
        else
          @auto_test_change_seen = @auto_test_mtimes.any? { |file, t| @ffi_file.mtime(file) != t[:last] }
        end
        @auto_test_mtimes.each_key { |file| __auto_test_watch__ file }
      end

      def auto_test_run
        return unless can_auto_test?
        log "* INFO: ~auto_test_run~ invoked (#{Kernel.global_tick_count}).\n#{@auto_test_mtimes.keys.join("\n")}"
        $tests.start
      end

      # Two outlines around the replayed mouse, and a short expanding pair where it clicks.
      def render_replay_mouse
        return unless @recording.is_replaying?
        mouse = @args.inputs.mouse
        x = mouse.x || 0
        y = mouse.y || 0
        debug = @args.outputs.debug
        debug << { x: x - 5, y: y - 5, w: 10, h: 10, r: 0, g: 0, b: 0, a: 255, primitive_marker: :border }
        debug << { x: x - 6, y: y - 6, w: 12, h: 12, r: 255, g: 255, b: 255, a: 255, primitive_marker: :border }
        click = mouse.click
        if click && mouse.respond_to?(:click_at) && mouse.click_at == Kernel.tick_count
          @replay_click = { x: click.x, y: click.y, at: Kernel.global_tick_count }
        end
        return unless @replay_click
        elapsed = Kernel.global_tick_count - @replay_click[:at]
        if elapsed > 12
          @replay_click = nil
          return
        end
        p = Easing.smooth_stop_quad(elapsed / 12.0)
        [[40, 0], [42, 255]].each do |size, shade|
          w = size * p
          debug << { x: @replay_click[:x] - w / 2, y: @replay_click[:y] - w / 2, w: w, h: w,
                     r: shade, g: shade, b: shade, a: 255 * p, primitive_marker: :border }
        end
      end
    end
  end
end
