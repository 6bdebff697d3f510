# Developer conveniences: environment and paths, sprite resets, text and sprite sizes, speed-up
# and slow motion, the nil punning switches and the timing graph.
module Loom
  class Runtime
    module DeveloperSupport
      # Sixteen colours for timing categories without a colour of their own, in turn.
      CAPTURE_TIMINGS_COLORS = [[20, 12, 28], [68, 36, 52], [48, 52, 109], [78, 74, 78], [133, 76, 48],
                                [52, 101, 36], [208, 70, 72], [117, 113, 97], [89, 125, 206], [210, 125, 44],
                                [133, 149, 161], [109, 170, 44], [210, 170, 153], [109, 194, 202],
                                [218, 212, 94], [222, 238, 214]].map do |r, g, b|
        { r: 50 + r, g: 50 + g, b: 50 + b }
      end

      CAPTURE_TIMINGS_MAX_ENTRIES = 241
      CAPTURE_TIMINGS_MAX_AGE = 240
      CAPTURE_TIMINGS_SIZE = 720

      def version
        LOOM_VERSION
      end

      def game_version
        @ffi_misc.cvar_get "game_metadata.version"
      end

      def getenv name
        @ffi_misc.getenv name
      end

      def setenv name, value, overwrite
        @ffi_misc.setenv name, value, overwrite
      end

      def get_game_dir
        @ffi_file.get_game_dir.to_s.strip.gsub("//", "/")
      end

      # The game folder with the base folder removed from its start; the game folder itself
      # when it does not lie below the base folder.
      def get_relative_game_dir
        __game_dir_below_base__ || get_game_dir
      end

      # The path of the game folder below the base folder ("" for the base folder itself), or
      # nil when no path below the base folder leads to it. A relative game folder is taken
      # from the working folder, which is the base folder.
      def __game_dir_below_base__
        game = get_game_dir
        game = game[2..-1] while game.start_with?("./")
        game = game[0..-2] while game.length > 1 && game.end_with?("/")
        unless game.start_with?("/")
          return "" if game.empty? || game == "."
          return game.split("/").include?("..") ? nil : game
        end
        base = get_base_dir.gsub("//", "/")
        base = base[0..-2] while base.length > 1 && base.end_with?("/")
        return "" if game == base
        return nil unless game.start_with?(base + "/")
        below = game[(base.length + 1)..-1]
        below.split("/").include?("..") ? nil : below
      end

      def get_game_dir_url additional_directories = ""
        path = File.expand_path(File.join(get_game_dir, additional_directories.to_s))
        "file://" + path.gsub(" ", "%20")
      end

      # The folder itself goes to the desktop's opener: openurl takes web and mail links only.
      def open_game_dir additional_directories = ""
        @ffi_misc.open_path File.expand_path(File.join(get_game_dir, additional_directories.to_s))
      end

      # ---- sprites and sizes ----------------------------------------------------------------

      def reset_sprite path
        @ffi_draw.unload_sprite path
      end

      def reset_sprites directory: nil, indentation: 1, log: true, suppress_logging: false
        return nil if Kernel.global_tick_count < 1
        directory ||= __sprites_directory__
        logging = log && !suppress_logging
        unless @ffi_file.stat(directory)
          if @resetting
            log_warn "* WARNING: ~Loom.reset_sprites~ skipped during Loom.reset.\n" \
                     "The folder =#{directory}= does not exist. Pass the folder to reset from your game's ~reset~:\n\n" \
                     "#+begin_src\n  def reset args\n    $loom.reset_sprites directory: \"#{directory}\"\n  end\n#+end_src\n"
          end
          return nil
        end
        puts format("%s Resetting sprites in directory =%s=", "*" * indentation, directory) if logging
        __reset_sprites_in__ directory, indentation, logging
        nil
      end

      def __sprites_directory__
        dir = @ffi_misc.cvar_get "game_metadata.sprites_directory"
        dir.nil? || dir.to_s.strip.empty? ? "sprites" : dir.to_s.strip
      end

      # ".png" names first, each group in name order; subfolders one level deeper.
      def __reset_sprites_in__ directory, indentation, logging
        names = (@ffi_file.list(directory) || []).sort
        pngs, others = names.partition { |n| n.end_with?(".png") }
        (pngs + others).each do |name|
          path = "#{directory}/#{name}"
          stat = @ffi_file.stat(path)
          next unless stat
          if stat[:file_type] == :directory
            reset_sprites directory: path, indentation: indentation + 1, log: logging
          elsif stat[:file_type] == :regular && name.end_with?(".png")
            puts format("%s - %s", " " * indentation, path) if logging
            reset_sprite path
          end
        end
      end

      def calcspritebox str
        @ffi_misc.calcspritebox str
      end

      # Measures text in a font; with size_px the text is measured at ten times the size for
      # precision and the result scaled back.
      def calcstringbox str, sz_enum = 0, fnt = "font.ttf", size_enum: nil, size_px: nil, font: nil
        text = str.nil? ? "" : str.to_s
        enum = size_enum || sz_enum || 0
        path = font || fnt || "font.ttf"
        if size_px
          w, h = @ffi_misc.calcstringbox(text, ((size_px * 10 - 22) / 2).to_f, path)
          return [w / 10, h / 10]
        end
        @ffi_misc.calcstringbox(text, enum.to_f, path)
      end

      def calcstringbox_h str, sz_enum = 0, fnt = "font.ttf", size_enum: nil, size_px: nil, font: nil
        w, h = calcstringbox(str, sz_enum, fnt, size_enum: size_enum, size_px: size_px, font: font)
        { w: w, h: h }
      end

      def get_string_rect str, sz_enum = 0, fnt = "font.ttf", size_enum: nil, size_px: nil, font: nil
        opts = { size_enum: size_enum || sz_enum, font: font || fnt }
        opts[:size_px] = size_px if size_px
        w, h = calcstringbox(str, **opts)
        Geometry.rect_props({ x: 0, y: 0, w: w, h: h })
      end

      def get_sprite_rect path
        w, h = calcspritebox(path)
        Geometry.rect_props({ x: 0, y: 0, w: w, h: h })
      end

      def warn_array_primitives!
        $warn_array_primitives = true
      end

      def trace_puts!
        $trace_puts = true
      end

      alias_method :add_caller_to_puts!, :trace_puts!

      # ---- speed ----------------------------------------------------------------------------

      # The factor holds only while the game asks for it every tick.
      def speedup! factor
        @speedup_invoked = true
        factor = [factor.to_i, 1].max
        return nil if factor == @speedup_factor
        unless factor == 1
          text = "Simulation loop sped up by #{factor}x. ~args.loom.speedup! #{factor}~"
          notify! text
          log_info text
        end
        @speedup_factor = factor
        @speedup_global_at = Kernel.global_tick_count
        nil
      end

      def slowmo! factor, should_notify = true
        @slowmo_invoked = true
        factor = [factor.to_i, 1].max
        return nil if factor == @slowmo_factor
        if factor != 1
          text = "Simulation loop slowed down to #{60 / factor} fps. ~args.loom.slowmo! #{factor}~"
          notify! text if should_notify
          log_info text
        else
          log_info "~def tick args~ SlowMo factor has been set to normal speed."
        end
        @slowmo_factor = factor
        @slowmo_debounce = nil
        nil
      end

      alias_method :slowdown!, :slowmo!

      # ---- nil punning ----------------------------------------------------------------------

      def __nil_punning_inside_tick_error__ name
        "* ERROR: Can't call #{name} inside tick.\n" \
        "Call it outside of ~tick~, for example at the top of =app/main.rb=:\n\n" \
        "#+begin_src\n  $loom.#{name}!\n\n  def tick args\n    # ...\n  end\n#+end_src\n"
      end

      # Refused inside the tick before anything changes, so a refused call leaves punning as it was.
      def disable_nil_punning!
        return nil if $nil_punning_disabled
        raise __nil_punning_inside_tick_error__("disable_nil_punning") if inside_tick?
        $nil_punning_disabled = true
        nil.unassign_method_missing if nil.respond_to?(:unassign_method_missing)
        [NilClass, FalseClass].each do |klass|
          NilClassFalseClass.instance_methods(false).each do |m|
            begin
              klass.send :remove_method, m
            rescue Exception
              # The method lives in the module, not in the class itself.
            end
          end
        end
        reset if Kernel.global_tick_count >= 0
        nil
      end

      alias_method :disable_nil_coersion!, :disable_nil_punning!

      def enable_nil_punning!
        return nil unless $nil_punning_disabled
        raise __nil_punning_inside_tick_error__("enable_nil_punning") if inside_tick?
        $nil_punning_disabled = false
        NilClass.include NilClassFalseClass
        FalseClass.include NilClassFalseClass
        reset if Kernel.global_tick_count >= 0
        nil
      end

      def trace_nil_punning!
        return nil if $nil_punning_trace_enabled
        $nil_punning_trace_enabled = true
        log_info "* INFO: trace_nil_punning! enabled\n" \
                 "Each new entity created by nil punning logs where it came from. " \
                 "Call ~$loom.untrace_nil_punning!~ to stop.\n" + caller.join("\n")
        nil
      end

      def untrace_nil_punning!
        $nil_punning_trace_enabled = false
        nil
      end

      # ---- timing graph ---------------------------------------------------------------------

      def __capture_timings_colors__
        CAPTURE_TIMINGS_COLORS
      end

      def __capture_timings_category__ block
        location = block.respond_to?(:source_location) ? block.source_location : nil
        location ? location.join(":") : "capture_timings"
      end

      def capture_timings category: nil, color: nil, &block
        return block.call if @production
        category ||= __capture_timings_category__(block)
        started = Time.now.to_f
        result = block.call
        elapsed = Time.now.to_f - started
        @capture_timings_invoked = true
        data = @capture_timings_data[category]
        unless data
          color ||= CAPTURE_TIMINGS_COLORS[@capture_timings_data.length % CAPTURE_TIMINGS_COLORS.length]
          data = @capture_timings_data[category] = { entries: [], color: color }
        end
        data[:color] = color if color
        data[:entries] << { at: Kernel.tick_count, ms_elapsed: elapsed }
        data[:entries].shift while data[:entries].length > CAPTURE_TIMINGS_MAX_ENTRIES
        result
      end

      def tick_capture_timings_before
        @capture_timings_invoked = false
        if @last_reload_complete_global_at && Kernel.global_tick_count == @last_reload_complete_global_at + 1
          @capture_timings_data.clear
        end
      end

      def tick_capture_timings_after
        return nil if @production
        unless @capture_timings_invoked
          @capture_timings_data.clear
          return nil
        end
        __draw_capture_timings__
        now = Kernel.tick_count
        @capture_timings_data.each_value do |data|
          data[:entries].reject! { |e| now - e[:at] > CAPTURE_TIMINGS_MAX_AGE }
        end
        nil
      end

      def __capture_timings_target_scale__
        largest = 0.0
        @capture_timings_data.each_value do |data|
          data[:entries].each { |e| largest = e[:ms_elapsed] if e[:ms_elapsed] > largest }
        end
        return 40_000.0 if largest <= 0
        target = 40_000 * 0.016 / largest
        target > 40_000 ? 40_000.0 : target
      end

      def __draw_capture_timings__
        @capture_timings_scale ||= 40_000.0
        @capture_timings_scale += (__capture_timings_target_scale__ - @capture_timings_scale) * 0.1
        scale = @capture_timings_scale
        size = CAPTURE_TIMINGS_SIZE
        offset = @args.grid.origin_center? ? -size / 2 : 0
        rt = @args.outputs[:__timing_prefab__]
        rt.w = size
        rt.h = size
        rt.background_color = [0, 0, 0, 0]

        [[0.016, { r: 255, g: 0, b: 0 }], [0.012, { r: 0, g: 200, b: 0 }], [0.008, { r: 0, g: 160, b: 0 }],
         [0.004, { r: 0, g: 120, b: 0 }]].each do |seconds, c|
          y = offset + seconds * scale
          rt.lines << { x: offset, y: y, x2: offset + size, y2: y, a: 255 }.merge!(c)
        end
        rt.lines << { x: offset, y: offset + 1, x2: offset + size, y2: offset + 1, r: 0, g: 80, b: 0, a: 255 }

        label_y = offset + size - 4
        @capture_timings_data.each do |category, data|
          c = data[:color] || { r: 255, g: 255, b: 255 }
          c = { r: c[0], g: c[1], b: c[2] } if c.is_a?(Array)
          rt.labels << { x: offset + 5, y: label_y - 1, text: category.to_s, r: 0, g: 0, b: 0, a: 255 }
          rt.labels << { x: offset + 4, y: label_y, text: category.to_s, r: c[:r], g: c[:g], b: c[:b], a: 255 }
          label_y -= 22
          data[:entries].each_with_index do |e, i|
            x = offset + 3 * i
            y = offset + e[:ms_elapsed] * scale
            rt.sprites << { x: x - 1, y: y - 1, w: 4, h: 4, path: :solid, r: 0, g: 0, b: 0, a: 255 }
            rt.sprites << { x: x, y: y, w: 2, h: 2, path: :solid, r: c[:r], g: c[:g], b: c[:b], a: 255 }
          end
        end

        grid = @args.grid
        @args.outputs.debug << { x: grid.center_x - size / 2, y: grid.center_y - size / 2, w: size, h: size,
                                 path: :__timing_prefab__ }.sprite!
      end
    end
  end
end

# Game-facing file helpers that go through the runtime's virtual file system.
class File
  def self.read path
    $loom.read_file path
  end

  def self.write path, contents
    $loom.write_file path, contents
  end

  def self.append path, contents
    $loom.append_file path, contents
  end
end
