# The publishing wizards: lists of steps run from the console. A step answers :success or
# stops the run with what the developer must do; the next start resumes at the first step that
# has not succeeded.
module Loom
  # A problem the developer can fix: its arguments (texts, and sprite Hashes with w, h and
  # path) are shown in the console.
  class WizardException < StandardError
    attr_reader :console_primitives

    def initialize *console_primitives
      @console_primitives = console_primitives
      super(console_primitives.select { |p| p.is_a?(String) }.join("\n"))
    end
  end

  class Wizard
    attr_reader :last_executed_steps

    def metadata_file_path
      "metadata/game_metadata.txt"
    end

    def metadata_defaults
      { devid: "myname", devtitle: "My Name", gameid: "mygame", gametitle: "My Game", version: "0.1",
        icon: "metadata/icon.png" }
    end

    def get_metadata
      write_blank_metadata unless metadata_text
      Wizard.parse_metadata(metadata_text || "", metadata_defaults)
    end

    # Non-blank lines that do not begin with "#", split at the first "=" into a Symbol key and
    # a value, over the defaults.
    def self.parse_metadata text, defaults = {}
      result = defaults.dup
      text.split("\n").each do |line|
        line = line.strip
        next if line.empty? || line.start_with?("#")
        at = line.index("=")
        next unless at
        key = line[0...at].strip
        next if key.empty?
        result[key.to_sym] = line[(at + 1)..-1].to_s.strip
      end
      result
    end

    def help
      log "* INFO: No help available for Wizard of type ~#{self.class.name}~"
    end

    def display_name
      self.class.name
    end

    def wizard_status
      @wizard_status ||= {}
    end

    def reset_status
      @wizard_status = {}
    end

    def execute_steps steps
      @last_executed_steps = steps
      prepare_status steps
      log "================"
      log "* INFO: Starting #{display_name}."
      steps.each do |m|
        call_hook "before_#{m}"
        log "Running step ~:#{m}~."
        result = wizard_status[m][:result]
        unless result == :success
          result = send(m)
          raise "Step ~:#{m}~ returned nil. Expected a symbol (:success if everything went well)." unless result.is_a?(Symbol)
          return result unless result == :success
        end
        call_hook "after_#{m}"
        wizard_status[m][:result] = result
        log "Running step ~:#{m}~ complete."
      end
      :success
    rescue WizardException => e
      process_wizard_exception e
      :exception
    rescue StandardError => e
      log_error "* ERROR: #{display_name} failed with an exception.\n#{e.class}: #{e.message}\n#{(e.backtrace || []).join("\n")}"
      :exception
    end

    # The console shows the exception's texts and pictures between two rules, once the lines
    # the steps logged have reached it. Without such a console the texts go to the log.
    def process_wizard_exception e
      c = console
      unless c.respond_to?(:clear_logs) && c.respond_to?(:add_primitive)
        log(([rule] + e.console_primitives.select { |p| p.is_a?(String) } + [rule]).join("\n"))
        return
      end
      now = Kernel.global_tick_count
      c.clear_logs global_at: now + 2
      ([rule] + e.console_primitives + [rule]).each { |p| c.add_primitive p, global_at: now + 3 }
    end

    private

    def prepare_status steps
      steps.each_with_index do |m, i|
        wizard_status[m] ||= { result: :not_started }
        wizard_status[m][:previous_step] = i > 0 ? steps[i - 1] : nil
        wizard_status[m][:next_step] = steps[i + 1]
      end
    end

    def call_hook name
      send(name) if respond_to?(name, true)
    end

    def rule
      return console.rule("=") if console.respond_to?(:rule)
      "=" * 80
    end

    def console
      $loom.respond_to?(:console) ? $loom.console : nil
    end

    # Puts a command on the console's prompt for the developer to run or edit.
    def set_prompt text
      c = console
      if c.respond_to?(:set_command_silent)
        c.set_command_silent text
      elsif c.respond_to?(:set_command)
        c.set_command text
      else
        log text
      end
    end

    def metadata_text
      $loom.read_file(metadata_file_path)
    end

    def open_url url
      $loom.ffi_draw.openurl url if $loom.ffi_draw.respond_to?(:openurl)
    end
  end

  # The wizards the console reaches through $wizards.
  class Wizards
    def itch
      @itch ||= ItchWizard.new
    end

    def ios
      @ios ||= IOSWizard.new
    end
  end
end
