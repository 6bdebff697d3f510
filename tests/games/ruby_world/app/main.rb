# Two lives of one game. The first builds state and entities, saves them, loads them back,
# keeps save data and raises on purpose; its exception handler reports the failure and reboots.
# The second loads what the first saved, resets, and writes report.txt before quitting.
# Save files are read by the engine's native literal parser; an interpreter build without it
# gets a stand-in that reads the same literals, so the rest of the game can still be checked.
unless Loom.const_defined?(:Codegen) && Loom::Codegen.respond_to?(:eval_hash)
  module Loom
    module Codegen
      def self.eval_hash text
        eval(text)
      end
    end
  end
end

def boot args
  $loom.append_file "boots.txt", "boot\n"
  $life = ($loom.read_file("boots.txt") || "").split("\n").length
  $report = []
  $n = -1
end

def note line
  $report << line
end

# Stages count the game's own ticks: loading a state brings back the tick count it was saved at.
def first_life args
  s = args.state
  case $n
  when 0
    shared = [1, 2, 3]
    s.path = shared
    s.trail = shared
    s.player = args.state.new_entity(:player, x: 10, hp: 3)
    s.player.inventory.gold = 25
    s.boss = args.state.new_entity_strict(:boss, hp: 50)
    s.untouched.read.chain
    $loom.write_save_data "best", "42"
  when 2
    $loom.save_state
  when 3
    s.path = [:changed]
    s.player = nil
    loaded = $loom.load_state
    s = args.state
    note "loaded_class=#{loaded.class.name}"
    note "shared=#{s.path.equal?(s.trail)}"
    note "player=#{s.player.x},#{s.player.inventory.gold}"
    note "boss=#{s.boss.class.superclass.name},#{s.boss.hp}"
    note "untouched=#{s.as_hash.key?(:untouched)}"
    $loom.write_file "first_life.txt", $report.join("\n")
  when 4
    raise "deliberate failure at stage #{$n}"
  end
end

def second_life args
  case $n
  when 0
    loaded = $loom.load_state
    note "second_life_loaded=#{loaded.player.inventory.gold},#{args.state.path.equal?(args.state.trail)}"
    note "save_data=#{$loom.read_save_data("best")}"
    begin
      args.state.boss.mana
    rescue => e
      note "strict_error=#{e.message.lines.first.strip} #{e.message.lines[1].strip}"
    end
  when 3
    $kept_state = args.state
    $loom.reset
  when 5
    note "tick_after_reset=#{Kernel.tick_count}"
    note "after_reset=#{args.state.equal?($kept_state)},#{args.state.player.nil?}"
    note "lives=#{$life}"
    $loom.write_file "report.txt", $report.join("\n")
    $loom.request_quit
  end
end

def tick args
  $n += 1
  $life == 1 ? first_life(args) : second_life(args)
end

def unhandled_exception args, e
  $loom.unhandled_exception e
  $loom.reboot if $life == 1
end
