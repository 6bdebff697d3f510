# The iOS wizard builds, signs and installs an iOS app with Apple's Xcode tools, so it runs on
# macOS only. Elsewhere it explains that and stops before any step.
module Loom
  class IOSWizard < Wizard
    ENVS = [:dev, :prod, :hotload, :sim, :test].freeze

    attr_reader :env, :uninstall, :app_version, :sim_name

    def display_name
      "iOS Wizard"
    end

    def start env: nil, uninstall: true, version: nil, sim_name: nil
      unless $loom.platform?(:macos)
        log "* ERROR: The iOS Wizard needs macOS with Xcode, Homebrew, ImageMagick and libimobiledevice.\n" \
            "It is not available on #{$loom.platform}."
        return :unavailable
      end
      unless ENVS.include?(env)
        log "* ERROR: Please start the iOS Wizard with one of these commands:\n#{start_commands}"
        return :invalid_env
      end
      @env = env
      @uninstall = uninstall
      @app_version = version || (env == :dev ? "1.0" : nil)
      @sim_name = sim_name
      reset_status
      log "* ERROR: The iOS Wizard's build steps are not part of this engine build."
      :unavailable
    end

    def restart
      reset
      start env: @env, uninstall: @uninstall.nil? ? true : @uninstall, version: @app_version, sim_name: @sim_name
    end

    def reset
      reset_status
    end

    def reset_simulators
      start
    end

    def help
      log "* INFO: The iOS Wizard packages your game as an iOS app (macOS with Xcode only).\n#{start_commands}"
    end

    private

    def start_commands
      ["Deploy to a connected device (with remote hotload):",
       "  $wizards.ios.start env: :hotload",
       "Deploy to a connected device (without remote hotload):",
       "  $wizards.ios.start env: :dev",
       "Deploy to a connected device without uninstalling the app first:",
       "  $wizards.ios.start env: :dev, uninstall: false",
       "Deploy to the simulator:",
       "  $wizards.ios.start env: :sim",
       "Deploy to a simulator by name:",
       "  $wizards.ios.start env: :sim, sim_name: \"iPhone 13 Pro Max\"",
       "Reset the simulators:",
       "  $wizards.ios.reset_simulators",
       "Package for distribution:",
       "  $wizards.ios.start env: :prod"].join("\n")
    end
  end
end
