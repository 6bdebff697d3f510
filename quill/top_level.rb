# The top level of the runtime: the game's Main module, aliases and constants.

# Prepended to the top-level object: the game's methods see args, and the helper shortcuts.
module Main
  attr_accessor :args

  def define_helper_methods!
    [:inputs, :outputs, :state, :audio, :events].each do |name|
      if Object.method_defined?(name)
        location = begin
          Object.instance_method(name).source_location
        rescue Exception
          nil
        end
        puts "* WARNING: Main##{name} not added.\n" \
             "~Object##{name}~ is already defined#{location ? " at #{location.join(":")}" : ""}.\n" \
             "Rename that method, then reload from the console with ~Loom.reboot~ (or Shift+Ctrl+r)."
        next
      end
      singleton_class.define_method(name) { @args.send(name) }
    end
  end
end

LoomCvar = Loom::Cvar
Cvars = Loom::Cvars
Easing = Loom::Easing
$top_level = self
$main = self
singleton_class.prepend Main
$perf_counter_primitive_is_array = 0

XTERM_COLOR = {
  black: "\e[30m", red: "\e[31m", green: "\e[32m", yellow: "\e[33m",
  blue: "\e[34m", magenta: "\e[35m", cyan: "\e[36m", white: "\e[37m",
  bright_black: "\e[30;1m", bright_red: "\e[31;1m", bright_green: "\e[32;1m", bright_yellow: "\e[33;1m",
  bright_blue: "\e[34;1m", bright_magenta: "\e[35;1m", bright_cyan: "\e[36;1m", bright_white: "\e[37;1m",
  reset: "\e[0m"
}

Geometry = Loom::Geometry
AttrLoom = AttrQM

class NIL
end

ARRAY_WHITELIST = [:map, :flat_map, :map_with_index]

BLENDOPERATION_ADD = 1
BLENDOPERATION_SUBTRACT = 2
BLENDOPERATION_REV_SUBTRACT = 3
BLENDOPERATION_MINIMUM = 4
BLENDOPERATION_MAXIMUM = 5
BLENDFACTOR_ZERO = 1
BLENDFACTOR_ONE = 2
BLENDFACTOR_SRC_COLOR = 3
BLENDFACTOR_ONE_MINUS_SRC_COLOR = 4
BLENDFACTOR_SRC_ALPHA = 5
BLENDFACTOR_ONE_MINUS_SRC_ALPHA = 6
BLENDFACTOR_DST_COLOR = 7
BLENDFACTOR_ONE_MINUS_DST_COLOR = 8
BLENDFACTOR_DST_ALPHA = 9
BLENDFACTOR_ONE_MINUS_DST_ALPHA = 10

module MatrixFunctions
end

LoomTopLevelOutputs = Loom::TopLevelOutputs
Grid = Loom::Grid
Layout = Loom::Layout
LOOM_VERSION = "7.25"
LoomRuntime = Loom::Runtime
QM = Loom
