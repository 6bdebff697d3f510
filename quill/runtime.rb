# Loom::Runtime: the one object per VM boot that the host creates and ticks.
module Loom
  class Runtime
    module SaveStateLoadState
      def serialize_state *opts
        file, state = opts.length > 1 ? opts : [nil, opts[0]]
        state.__delete_thrash_count__! if state.respond_to?(:__delete_thrash_count__!)
        # Refuse what the save file could not give back, before anything is written.
        __assert_serializable__! state, "state", []
        text = Entity.__literal__(state)
        if file
          # Written whole or not at all: a game stopped in the middle of a save keeps its last one.
          if __replace_file__(file, text)
            log_info "State with length of #{text.length} saved to file #{file}."
          else
            log_error "* ERROR: The state could not be saved to file #{file}; the file keeps what it held before."
          end
        end
        if text.length > 20_000
          $serialize_state_serialization_too_large = true
          log_once :serialize_state_serialization_too_large, __serialization_too_large_help__(text.length)
        end
        text
      end

      def __serialization_too_large_help__ length
        if Loom.const_defined?(:Help) && Loom::Help.respond_to?(:serialization_too_large)
          return Loom::Help.serialization_too_large
        end
        "* WARNING: The serialized state is #{length} characters long.\n" \
        "Saving and loading state this large is slow. Keep only what the game needs to restore in the state, " \
        "and rebuild everything else (lookup tables, caches, derived values) after ~load_state~.\n"
      end

      def __serializable_refusal__ path, value, reason
        "* ERROR: The state can't be saved.\n~#{path}~ #{reason}.\n" \
        "A save file holds only nil, true, false, numbers, Strings, Symbols, Arrays, Hashes and entities; " \
        "a #{value.class.name} would not load back. Keep it outside ~args.state~ or store a value that describes it.\n"
      end

      def __assert_serializable__! value, path, parents
        case value
        when nil, true, false, Integer, String, Symbol
          return
        when Float
          raise __serializable_refusal__(path, value, "is #{value}, which has no literal form") if value.nan? || value.infinite?
          return
        end
        if parents.any? { |p| p.equal?(value) }
          raise __serializable_refusal__(path, value, "contains itself")
        end
        parents.push value
        begin
          if value.is_a?(OpenEntity)
            value.__entity_hash__.each { |k, v| __assert_serializable__! v, "#{path}.#{k}", parents }
          elsif value.is_a?(StrictEntity)
            value.to_hash.each { |k, v| __assert_serializable__! v, "#{path}.#{k}", parents }
          elsif value.is_a?(Array)
            value.each_with_index { |v, i| __assert_serializable__! v, "#{path}[#{i}]", parents }
          elsif value.is_a?(Hash)
            value.each do |k, v|
              __assert_serializable__! k, "#{path} key #{k.inspect}", parents
              __assert_serializable__! v, "#{path}[#{k.inspect}]", parents
            end
          else
            raise __serializable_refusal__(path, value, "holds a #{value.class.name}")
          end
        ensure
          parents.pop
        end
      end

      def save_state
        serialize_state "game_state_#{Time.now.to_i}.txt", @args.state
        serialize_state "game_state.txt", @args.state
      end

      def load_state
        state = deserialize_state "game_state.txt"
        @args.state = state if state
        state
      end

      def __replace_file__ file_name, text
        @ffi_file.replace(file_name, text.to_s)
      rescue Exception => e
        __reraise_file_error__ :serialize_state, file_name, e
      end

      def deserialize_state file_or_text
        arg = file_or_text.to_s
        from_file = nil
        text = if arg.start_with?("{") || arg.start_with?("[")
                 arg
               else
                 content = @ffi_file.read(arg)
                 if content
                   from_file = arg
                   content
                 elsif (stat = @ffi_file.stat(arg)) && stat[:file_type] == :regular
                   log_error "* ERROR: The state file #{arg} exists but could not be read; no state was loaded from it."
                   return nil
                 elsif !(arg.end_with?(".txt") || arg.end_with?(".dat") || arg.end_with?(".rb"))
                   arg
                 end
               end
        if text && text.bytesize > Loom::Codegen::TEXT_LIMIT
          raise "The save data is #{text.bytesize} bytes long; save data is read up to #{Loom::Codegen::TEXT_LIMIT} bytes (64 MiB)."
        end
        if from_file && text.strip.empty?
          log_error "* ERROR: The state file #{from_file} is empty; no state was loaded from it."
        end
        return nil if text.nil? || text.strip.empty?
        begin
          # A save file is data: parsed as literals, never run.
          data = Loom::Codegen.eval_hash(text)
          result = parse_serialization_data(data)
        rescue Exception => e
          raise "Failed to eval: #{text}. #{e}.\nSerialization data may be corrupt."
        end
        tick_count = data.is_a?(Hash) ? data[:tick_count] : nil
        Kernel.tick_count = tick_count if tick_count.is_a?(Integer)
        result
      end

      def parse_serialization_data value
        Entity.parse_serialization_data value
      end
    end

    include CBridge
    include Deprecated
    include Hotload
    include Framerate
    include Draw
    include DrawVR
    include Autocomplete
    include SaveStateLoadState
    include Notify
    include ProcessARGSV
    include AutoTest
    include RecordingApi
    include RemoteHotload
    include Logging
    include Require
    include Shaders
    include Tick
    include Platform
    include Window
    include DeveloperSupport
    include Lifecycle
    include Programs
    include ControllerConfigControl
    include DownloadStbRb
    include A11y
    include ConsoleSupport
    include HTTP

    attr_accessor :argv, :required_files, :files_reloaded, :paused, :time_per_tick, :reloaded_files,
                  :scheduled_callbacks, :suppress_hotload, :reload_list_history, :simulation_speed,
                  :started_at, :production, :__state_assigned_to_hash_on_boot__, :rng_seed, :hotload_global_at,
                  :__sdl_tick_too_early_count__, :text_input_enabled, :text_input_enabled_global_at,
                  :__pending_log_entry_count__

    attr_reader :ffi_file, :ffi_mrb, :ffi_misc, :input_history, :recording, :console, :reserved_primitives,
                :ffi_draw, :args, :controller_config, :device_width, :device_height, :binary_path,
                :current_framerate_render, :current_framerate_calc, :sdl_tick, :vrmode, :y_offset,
                :remote_hotload_client_wrapper, :orientation, :mouse_grab, :last_reset_global_at,
                :require_stack, :debug_require, :remote_hotload_enabled, :current_thermal_state,
                :reboot_requested, :capture_timings_data, :grid_origin_on_boot,
                :last_tick_exception_global_at, :last_reset_caller

    def initialize platform, production, vrmode, orientation_w, orientation_h, argv, binary_path, y_offset,
                   orientation, remote_hotload_enabled, a11y_enabled, is_origin_center, is_steam_tenfoot
      @__sdl_tick_too_early_count__ = 0
      @__pending_log_entry_count__ = 0
      $loom ||= self
      $qm ||= self
      $runtime ||= self

      @grid_origin_on_boot = is_origin_center ? :center : :bottom_left
      @binary_path = binary_path.to_s.strip
      @argv = argv.to_s.strip
      @platform = platform
      @production = production
      @vrmode = vrmode
      @orientation = orientation
      @y_offset = y_offset
      @a11y_enabled = a11y_enabled
      @is_steam_tenfoot = is_steam_tenfoot
      @log_level = :on

      @ffi_file = FFI::File.new
      @ffi_misc = FFI::Misc.new
      @ffi_mrb = FFI::MRB.new
      @ffi_draw = FFI::Draw.new
      @remote_hotload_enabled = @ffi_file.read("metadata/quillmoss_remote_hotload")
      size = @ffi_misc.device_size || []
      @device_width = size[0]
      @device_height = size[1]

      @required_files = []
      @reloaded_files = []
      @files_reloaded = []
      @reserved_primitives = []
      @key_up_queue = []
      @sound_queue = []
      @shader_metadata = {}
      @scheduled_callbacks = {}
      @http_requests = []
      @render_targets_to_reset = []
      @capture_timings_data = {}
      @input_history = []
      @recording = Recording.new(self)
      @console = Console.new
      @tests = Tests.new
      @args = Args.new(self, @recording, orientation_w, orientation_h)
      @args.inputs.touch_enabled = @ffi_misc.touch_enabled?
      @args.inputs.locale_raw = @ffi_misc.get_locale
      @args.inputs.locale = @args.inputs.locale_raw || "en"
      @controller_config = Controller::Config.new(self)
      @a11y_emulation = A11yEmulation.new(self)
      @api = Api.new

      @quit_requested = false
      top_level = @ffi_file.read("quill/top_level.rb")
      @rcb_release_mode = top_level.nil? || top_level.strip.empty?
      @is_steam_release = @ffi_file.path_exists("metadata/quillmoss_steam_build")
      @slowmo_factor = 1
      @speedup_factor = 1
      @simulation_speed = 1
      @load_status = :quillmoss_started
      @cursor_shown = true
      @current_framerate_render = 60
      @current_framerate_calc = 60
      @touch_count = 0
      @mouse_grab = 0
      @last_reset_global_at = -1
      @last_reload_complete_global_at = 0
      @last_tick_exception_global_at = -1
      @started_at = Time.now.to_i
      @rng_seed = @started_at
      @reset_via_ctrl_r = true
      @hotload_global_at = -1
      @paused = false

      unless @rcb_release_mode
        $warn_array_primitives = true
        log_warn "WARNING: YOU ARE IN AN UNOPTIMIZED DEV MODE.", "Engine"
      end

      hotload_init
      framerate_init
      require_init
      __reset__

      $recording ||= @recording
      $replay ||= Replay
      $console ||= @console
      $args ||= @args
      $state ||= @args.state
      $grid ||= @args.grid
      $geometry ||= Loom::Geometry
      $tests ||= @tests
      $wizards ||= @args.wizards
      $api ||= @api
      $layout ||= @args.layout
      $log ||= Loom::Log
      $inputs ||= @args.inputs
      $outputs ||= @args.outputs
      $audio ||= @args.audio
      $nil_punning_disabled = false
      $trace_puts = nil
      $remote_hotload_client = nil

      write_file_root "logs/puts.txt", "Contents moved to =logs/puts.log=" if @ffi_file.path_exists("logs/puts.txt")
      write_file_root "logs/puts.log", "* INFO: Output of ~puts~ goes here.\n" \
                                       "Call ~$loom.trace_puts!~ to see where stray ~puts~ calls come from.\n"
      write_file_root "logs/log.txt", "Contents moved to =logs/all.log=" if @ffi_file.path_exists("logs/log.txt")

      @console.disable if platform?(:locked_down) && @production && !@remote_hotload_enabled
      @core_global_variables = @production ? [] : global_variables
    end

    # ---- files -----------------------------------------------------------------------------

    def load_image file_name;              @ffi_file.load_image(file_name); end
    def write_save_data file_name, text;   @ffi_file.write_save_data(file_name, text); end
    def read_save_data file_name;          @ffi_file.read_save_data(file_name); end
    def write_file_root file_name, text;   @ffi_file.write_root(file_name, text.to_s); end
    def append_file_root file_name, text;  @ffi_file.append_root(file_name, text.to_s); end
    def stat_file path;                    @ffi_file.stat(path); end

    def __reraise_file_error__ method, file_name, e
      raise e.class, "* ERROR:\n~$loom.#{method}~ for #{file_name} failed.\n#{e.message}\n"
    end

    def write_file file_name, text
      @ffi_file.write(file_name, text.to_s)
    rescue Exception => e
      __reraise_file_error__ :write_file, file_name, e
    end

    def append_file file_name, text
      @ffi_file.append(file_name, text.to_s)
    rescue Exception => e
      __reraise_file_error__ :append_file, file_name, e
    end

    def read_file file_name
      @ffi_file.read(file_name)
    rescue Exception => e
      __reraise_file_error__ :read_file, file_name, e
    end

    # The virtual file system's path of a path in the game folder; nil when the game folder is
    # not below the base folder, where the game folder's own natives reach it.
    def __game_relative_path__ path
      return path if platform?(:locked_down)
      dir = __game_dir_below_base__
      return nil unless dir
      dir.empty? ? path : File.join(dir, path)
    end

    def list_files dir
      path = __game_relative_path__(dir)
      path ? @ffi_file.list(path) : @ffi_file.list_game_folder(dir)
    end

    def delete_file path
      return nil unless @ffi_file.stat(path)
      relative = __game_relative_path__(path)
      relative ? @ffi_file.delete(relative) : @ffi_file.delete_game_file(path)
    end

    alias_method :delete_file_if_exist, :delete_file

    def delete_file_if_exist? path
      delete_file_if_exist path
      true
    end

    def create_uuid
      @ffi_misc.create_uuid
    end

    def get_base_dir
      dir = @ffi_file.get_base_dir
      dir ? dir.strip : ""
    end

    def get_game_id
      text = @ffi_file.read("metadata/game_metadata.txt") || ""
      line = text.split("\n").find { |l| l.strip.start_with?("gameid=") }
      line ? line.strip[7..-1].strip : "hello-SDL"
    end

    # ---- small queries ---------------------------------------------------------------------

    def production?
      @production
    end

    def is_vr
      @vrmode > 0
    end

    def register_cvar name, desc, type, deflt
      @ffi_misc.cvar_register name, desc, type.to_s, deflt.to_s
    end

    def seed
      @rng_seed
    end

    def log_levels
      [:on, :off]
    end

    def log_level
      @log_level
    end

    def log_level= value
      value = :on unless log_levels.include?(value)
      previous = @log_level
      @log_level = value
      log_important "* IMPORTANT: Log level has been changed to: [#{value}] from [#{previous}]." if previous != value
    end

    def __tick_count__
      Kernel.tick_count
    end

    def __global_tick_count__
      Kernel.global_tick_count
    end

    def __global_variable_get__ name
      eval("$#{name}").to_s
    rescue Exception
      ""
    end

    def reset_touch_count
      @touch_count = 0
      @touch_count_changed_at = Kernel.tick_count
      @touch_count_changed_global_at = Kernel.global_tick_count
    end

    def increase_touch_count
      before = @touch_count
      @touch_count += 1
      @touch_count_changed_at = Kernel.tick_count
      @touch_count_changed_global_at = Kernel.global_tick_count
      before
    end

    def disable_reset_via_ctrl_r
      @reset_via_ctrl_r = false
    end

    def enable_reset_via_ctrl_r
      @reset_via_ctrl_r = true
    end

    def serialize
      { argv: @argv, platform: @platform, required_files: @required_files, reload_list_history: @reload_list_history }
    end

    def inspect
      "#<Loom::Runtime>"
    end

    # ---- per-tick hooks of the console, the development API and audio ----------------------

    def tick_console
      @console.tick @args
      # The controller configuration screen takes the whole window, the console's button too.
      return if @controller_config.should_tick?
      button = console_button_primitive
      @args.outputs.reserved << button if button
    end

    def tick_api
      @api.tick @args
    end

    def audio
      @args.audio
    end

    def queue_sound path, gain
      @sound_queue << Sound.new(path: path, gain: gain)
    end

    def dequeue_sounds pass
      return unless pass.respond_to?(:sounds) && pass.sounds
      pass.sounds.each { |s| @sound_queue << s if s }
      pass.sounds.clear
    end

    # A game may push tens of thousands of sounds in one tick: each becomes one entry of
    # args.audio under a String key (a Symbol per sound would stay in the interpreter's symbol
    # table for the whole session, and interning slows as that table grows), stored past
    # AudioHash#[]='s checks, which a fresh entry passes.
    def process_one_time_sounds
      @args.passes.each { |pass| dequeue_sounds pass }
      audio = @args.audio
      serial = @one_time_sound_serial || 0
      @sound_queue.each do |s|
        serial += 1
        key = "ONE_TIME_SOUND_#{serial}"
        next if audio.key?(key)
        audio.store(key, { input: s.path, gain: s.gain.to_f, playtime: 0.0 })
      end
      @one_time_sound_serial = serial
      @sound_queue.clear
    end

    # ---- command line ----------------------------------------------------------------------

    def self.parse_cli_argument argv, name, default = nil
      h = {}
      ProcessARGSV.parse_pieces(argv).each { |key, value| h[key.gsub("-", "_").to_sym] = value }
      h.key?(name.to_sym) && !h[name.to_sym].nil? ? h[name.to_sym] : default
    end

    def self.parse_cli_argument_i argv, name, default = 0
      value = parse_cli_argument(argv, name, nil)
      value.nil? ? default : value.to_i
    end

    def self.argv_window_scale argv
      value = parse_cli_argument(argv, :window_scale, nil)
      value.nil? ? 1.0 : value.to_f
    end

    def self.argv_window_position_x argv
      parse_cli_argument_i(argv, :window_position_x, -1)
    end

    def self.argv_window_position_y argv
      parse_cli_argument_i(argv, :window_position_y, -1)
    end
  end

  # Class-level calls on Loom go to the runtime object.
  def self.reset *args, **opts
    $loom.reset(*args, **opts)
  end

  def self.unhandled_exception e
    $loom.unhandled_exception e
  end

  def self.method_missing name, *args, &block
    if $loom && ($loom.respond_to?(name) || $loom.class.respond_to?(name))
      target_is_class = !$loom.respond_to?(name)
      define_singleton_method(name) do |*a, &b|
        (target_is_class ? $loom.class : $loom).send(name, *a, &b)
      end
      return send(name, *args, &block)
    end
    raise NoMethodError.new("undefined method '#{name}' for Loom", name)
  end

  def self.respond_to_missing? name, include_private = false
    ($loom && ($loom.respond_to?(name) || $loom.class.respond_to?(name))) || super
  end
end
