# The itch wizard: asks for the game's identity, keeps it in the game's metadata file and
# packages the game with the engine's publishing tool. The tool runs from an argument list,
# never through a shell, and answers are checked before they go into the metadata file.
module Loom
  class ItchWizard < Wizard
    KEYS = [:devid, :devtitle, :gameid, :gametitle, :version, :icon].freeze

    PROMPTS = {
      devid: "* PROMPT: Please provide your username for Itch.",
      devtitle: "* PROMPT: Please provide developer's/company's name that you want displayed.",
      gameid: "* PROMPT: Please provide the id for you game. This is the id you specified when you set up a new game page on Itch.",
      gametitle: "* PROMPT: Please provide the display name for your game. (This can include spaces)",
      version: "* PROMPT: Please provide the version for your game.",
      icon: "* PROMPT: Please provide icon path for your game."
    }.freeze

    # What a key is written as while it has not been given.
    COMMENTED_DEFAULTS = {
      devid: "#devid=myname", devtitle: "#devtitle=My Name", gameid: "#gameid=gameid",
      gametitle: "#gametitle=Game Name", version: "#version=0.1", icon: "#icon=metadata/icon.png"
    }.freeze

    BLANK_METADATA = ["#devid=myname", "#devtitle=My Name", "#gameid=mygame", "#gametitle=My Game", "#version=0.1",
                      "#icon=metadata/icon.png"].freeze

    DASHBOARD_URL = "https://itch.io/dashboard".freeze

    def initialize
      @answers = {}
    end

    def display_name
      "Itch Wizard"
    end

    def answers
      @answers
    end

    def start
      execute_steps [:check_metadata]
    end

    def restart
      reset
      start
    end

    def reset
      @answers = {}
      reset_status
    end

    def help
      log "* INFO: The Itch Wizard fills in your game's metadata and packages your game.\nStart it with:\n  $wizards.itch.start"
    end

    def set_devid value;     set_answer :devid, value; end
    def set_devtitle value;  set_answer :devtitle, value; end
    def set_gameid value;    set_answer :gameid, value; end
    def set_gametitle value; set_answer :gametitle, value; end
    def set_version value;   set_answer :version, value; end

    def set_icon value
      return :need_icon unless store_answer(:icon, value)
      write_metadata
      begin
        deploy
      rescue WizardException => e
        process_wizard_exception e
        return :exception
      end
      reset
      set_prompt "$wizards.itch.start"
      :success
    end

    def write_blank_metadata
      $loom.write_file metadata_file_path, BLANK_METADATA.join("\n") + "\n"
    end

    # The given keys get their values; a key not given keeps its line, or gets its commented
    # default when the file has none. Every other line (further settings the developer keeps
    # there) stays as it was.
    def write_metadata
      text = metadata_text || ""
      written = {}
      lines = text.split("\n").map do |line|
        key = metadata_key_of(line)
        next line unless key && @answers.key?(key)
        next nil if written[key]
        written[key] = true
        "#{key}=#{@answers[key]}"
      end
      lines = lines.reject { |l| l.nil? }
      KEYS.each do |key|
        next if written[key] || (!@answers.key?(key) && text.split("\n").any? { |l| metadata_key_of(l) == key })
        lines << (@answers.key?(key) ? "#{key}=#{@answers[key]}" : COMMENTED_DEFAULTS[key])
      end
      $loom.write_file metadata_file_path, lines.join("\n") + "\n"
    end

    def package_command
      local = File.join($loom.get_base_dir, "quillmoss-publish")
      File.exist?(local) ? local : "quillmoss-publish"
    end

    # The publishing tool's argument list: package only, the running game's folder.
    def package_arguments
      [package_command, "--only-package", $loom.get_game_dir]
    end

    def deploy
      argv = package_arguments
      log "* Running quillmoss-publish: #{argv.join(' ')}"
      output, status = run_tool(argv)
      builds = File.join($loom.get_base_dir, "builds")
      log "#{builds}\n#+begin_src\n#{output}\n#+end_src"
      if status != 0
        # The console is cleared before a wizard's message: the tool's output goes with it.
        raise WizardException.new("* ERROR: quillmoss-publish stopped with exit status #{status}. Its output:",
                                  "#+begin_src\n#{output.to_s.rstrip}\n#+end_src",
                                  "Fix what it reports, then run:",
                                  "  $wizards.itch.restart")
      end
      open_url DASHBOARD_URL
      log "* INFO: Builds for your game are located within the =./builds= directory."
      :success
    end

    def check_metadata
      text = metadata_text
      write_blank_metadata if text.nil? || text.strip.empty?
      text = metadata_text || ""
      log "* INFO: Contents of #{metadata_file_path}:"
      log "#+begin_src txt\n#{text.split("\n").map { |l| "  #{l}" }.join("\n")}\n#+end_src"
      metadata = get_metadata
      KEYS.each do |key|
        next unless metadata[key].to_s.start_with?("#") || !@answers.key?(key)
        log PROMPTS[key]
        set_prompt "$wizards.itch.set_#{key} #{metadata[key].to_s.inspect}"
        return :"need_#{key}"
      end
      :success
    end

    private

    def set_answer key, value
      return :"need_#{key}" unless store_answer(key, value)
      start
    end

    # Refuses answers that would break the metadata file (line breaks, control characters)
    # and icon paths that leave the game folder.
    def store_answer key, value
      text = value.to_s.strip
      problem = ItchWizard.answer_problem(key, text)
      if problem
        log "* ERROR: #{problem}"
        set_prompt "$wizards.itch.set_#{key} \"\""
        return false
      end
      @answers[key] = text
      true
    end

    def self.answer_problem key, text
      return "The #{key} can't be empty." if text.empty?
      return "The #{key} can't hold line breaks or control characters." if text.each_byte.any? { |b| b < 32 || b == 127 }
      return nil unless key == :icon
      segments = text.split("/")
      if text.start_with?("/") || text.include?("\\") || text.include?(":") || segments.include?("..") || segments.include?(".")
        return "The icon must be a path inside your game folder, such as metadata/icon.png."
      end
      nil
    end

    def metadata_key_of line
      body = line.strip
      body = body[1..-1].strip while body.start_with?("#")
      at = body.index("=")
      return nil unless at
      key = body[0...at].strip.to_sym
      KEYS.include?(key) ? key : nil
    end

    def run_tool argv
      $loom.ffi_misc.run_program(argv)
    rescue RuntimeError => e
      raise WizardException.new("* ERROR: I couldn't run quillmoss-publish (#{e.message}).",
                                "Put quillmoss-publish next to the engine or on your PATH, then run:",
                                "  $wizards.itch.restart")
    end
  end
end
