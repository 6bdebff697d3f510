// Replay files on the real runtime: what the reader accepts and refuses, values that must come
// back exactly, and playback that calls only the host bridge's input methods.
#include <gtest/gtest.h>

#include <string>

#include "booted_game_fixture.h"

namespace {

class Replay : public BootedGame {
protected:

    // Parses the text; answers the data's inspect text, or "Class: message" when it raises.
    // The lines the reader logged are left in $parse_log.
    std::string parse(const std::string &text)
    {
        write("r.txt", text);
        return eval("$parse_log = []; Loom::ReplayFile.parse($loom.read_file('r.txt'), 'r.txt', ->(m) { $parse_log << m })");
    }
};

const char *header = "replay_version 2.1\nstopped_at 100\nseed 7\nrecorded_at Thu Dec 17 10:00:00 2026\n";

TEST_F(Replay, ReaderAcceptsAndRefusesAsTheFormatSays)
{
    struct parse_case {
        const char *name;
        std::string text;
        const char *result;   // a text the result must contain
        const char *logged;   // a text $parse_log must contain ("" when nothing may be logged)
    };
    const std::string huge = "[:textinput, \"" + std::string(100000, 'x') + "\", 0, 1, 1, 5]\n";
    const parse_case cases[] = {
        {"header and one key",
         std::string(header) + "[:key_down_raw, 119, 64, 2, 1, 35]\n",
         "{:input_history=>{34=>[{:id=>1, :name=>:key_down_raw, :value_1=>119, :value_2=>64, :value_3=>nil, :value_count=>2}]}, "
         ":stopped_at=>100, :seed=>7, :recorded_at=>\"Thu Dec 17 10:00:00 2026\"}", ""},
        {"entries of one tick sorted by order",
         std::string(header) + "[:key_down_raw, 100, 0, 2, 3, 10]\n[:key_down_raw, 97, 0, 2, 2, 10]\n",
         "{9=>[{:id=>2, :name=>:key_down_raw, :value_1=>97", ""},
        {"wrong version", "replay_version 1.0\nseed 1\n",
         "RuntimeError: The replay file r.txt is not compatible with this version of Quillmoss Loom. Please recreate the replay (sorry).", ""},
        {"empty file", "", "is not compatible with this version", ""},
        {"corrupt line", std::string(header) + "foo\n",
         "RuntimeError: Replay data seems corrupt. I don't know how to parse foo.", ""},
        {"huge line", std::string(header) + huge, "RuntimeError: Replay data seems corrupt. I don't know how to parse [:textinput, \"xxx", ""},
        {"five parts", std::string(header) + "[:key_down_raw, 119, 0, 2, 1]\n",
         "RuntimeError: Unable able to parse replay entry [:key_down_raw, 119, 0, 2, 1]. Expected 6 or 7 values.", ""},
        {"mouse wheel with eight parts", std::string(header) + "[:mouse_wheel, 1, 2, false, 3, 9, 1, 5]\n",
         "Expected 6 or 7 values for mouse_wheel.", ""},
        {"tick that is not a number", std::string(header) + "[:key_down_raw, 119, 0, 2, 1, soon]\n",
         "Replay data seems corrupt.", ""},
        {"a method that is not an input", std::string(header) + "[:request_quit_fatal, \"boom\", 0, 1, 1, 5]\n",
         ":input_history=>{}", "names ~request_quit_fatal~, which is not an input method. The entry is ignored."},
        {"a name that is not a Symbol", std::string(header) + "[\"write_file\", \"a.rb\", \"x\", 2, 1, 5]\n",
         ":input_history=>{}", "which is not an input method"},
        {"an input with the wrong value count", std::string(header) + "[:textinput, \"a\", 0, 3, 1, 5]\n",
         ":input_history=>{}", "gives 3 value(s) for ~textinput~, which takes 1"},
        {"a tick far in the future", std::string(header) + "[:key_down_raw, 119, 0, 2, 1, 99999999999]\n[:key_down_raw, 97, 0, 2, 2, 5]\n",
         ":input_history=>{4=>[{:id=>2", "1 replay entry of r.txt lie outside the recorded ticks (0 to 99) and will not be played."},
        {"a live backup plays every tick", "replay_version 2.1\nstopped_at -1\nseed 3\n[:key_up_raw, 119, 0, 2, 1, 99999]\n",
         ":input_history=>{99998=>", ""},
        {"version 2.0 adds the scancode of w",
         "replay_version 2.0\nstopped_at 50\nseed 1\n[:key_down_raw, 119, 0, 2, 1, 3]\n[:key_up_raw, 120, 0, 2, 2, 4]\n",
         "{2=>[{:id=>1, :name=>:key_down_raw, :value_1=>119, :value_2=>0, :value_3=>nil, :value_count=>2}, "
         "{:id=>1, :name=>:scancode_down_raw, :value_1=>26, :value_2=>0, :value_3=>nil, :value_count=>2}], "
         "3=>[{:id=>2, :name=>:key_up_raw, :value_1=>120", ""},
        {"values of the original format",
         std::string(header) + "[:finger_down, 1.5, 2.0, 3, 3, 1, 8]\n[:mouse_wheel, 42, 1, nil, 9, 2, 9]\n",
         ":value_1=>1.5, :value_2=>2.0, :value_3=>3, :value_count=>3}], 8=>[{:id=>2, :name=>:mouse_wheel, :value_1=>42, "
         ":value_2=>1, :value_3=>nil, :value_count=>3}]", ""},
        // Values an input method cannot take would raise inside the game's tick.
        {"a key code that is text", std::string(header) + "[:key_down_raw, \"a\", \"b\", 2, 1, 20]\n",
         ":input_history=>{}", "gives ~key_down_raw~ \\\"a\\\" as value 1, which is not a finite number. The entry is ignored."},
        {"a position that is nil", std::string(header) + "[:mouse_move, 10, nil, 2, 1, 20]\n",
         ":input_history=>{}", "gives ~mouse_move~ nil as value 2, which is not a finite number"},
        {"a position that is not finite", std::string(header) + "[:finger_move, 1, Infinity, 2, 3, 1, 20]\n",
         ":input_history=>{}", "gives ~finger_move~ Infinity as value 2"},
        {"text that is a number", std::string(header) + "[:textinput, 5, 0, 1, 1, 20]\n",
         ":input_history=>{}", "gives ~textinput~ 5 as value 1, which is not a String"},
        {"a controller button that does not exist", std::string(header) + "[:key_down_player_one, 999, 0, 1, 1, 20]\n",
         ":input_history=>{}", "which is not a controller key number"},
        {"a stick value as a Float, a button as a Float of an old file",
         std::string(header) + "[:left_analog_x_player_2, 0.25, 0, 1, 1, 20]\n[:key_up_player_one, 15.0, 0, 1, 2, 20]\n",
         "19=>[{:id=>1, :name=>:left_analog_x_player_2, :value_1=>0.25", ""},
        {"a comma, quote and brackets inside a string",
         std::string(header) + "[:textinput, \"a, [b] \\\"c\\\"\", 0, 1, 1, 5]\n",
         ":value_1=>\"a, [b] \\\"c\\\"\"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string result = parse(c.text);
        EXPECT_NE(result.find(c.result), std::string::npos) << result.substr(0, 600);
        EXPECT_LT(result.size(), 2000u) << "a message never quotes a whole huge line";
        std::string logged = eval("$parse_log.join(\"\\n\")");
        if (*c.logged) EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        else EXPECT_EQ(logged, "\"\"");
    }
}

TEST_F(Replay, WrittenValuesReadBackExactly)
{
    // Each value goes through an entry line and back; the Part's reader lost these.
    std::string result = eval(R"(
      values = [",", "[]", "a, [b]", "\"", "back\\slash", "line\nbreak", "tab\t\e\x01", "\xC3\xA9",
                0.1, 1.0 / 3, 2.0, -0.5, 1.0e20, 123, -5, 0, true, false, nil, :sym, :"odd, sym"]
      values.map do |v|
        line = Loom::ReplayFile.format_entry([:textinput, v, 0, 1, 1, 5])
        back = Loom::ReplayFile.read_entry(line)[:value_1]
        back == v && back.class == v.class ? nil : [v, line, back]
      end.compact
    )");
    EXPECT_EQ(result, "[]");
}

TEST_F(Replay, MissingFileAndMisuseAreLoggedNotRaised)
{
    EXPECT_EQ(eval("$recording.start_replay 'none.txt'"), "false");
    std::string refused = logs();
    EXPECT_NE(refused.find("* ERROR: The replay file none.txt could not be read."), std::string::npos) << refused;
    EXPECT_EQ(refused.find("ERROR: * ERROR"), std::string::npos) << refused;
    EXPECT_EQ(eval("$recording.is_replaying?"), "false");
    EXPECT_EQ(eval("$recording.stop_replay"), "nil");
    EXPECT_NE(logs().find("No replay is currently running."), std::string::npos);
    EXPECT_EQ(eval("$recording.start_recording"), "nil");
    EXPECT_NE(logs().find("To start recording, you must provide an integer value to"), std::string::npos);
    EXPECT_EQ(eval("$recording.stop_recording 'x.txt'"), "nil");
    EXPECT_NE(logs().find("You are not currently recording."), std::string::npos);
    EXPECT_FALSE(exists("x.txt"));
}

TEST_F(Replay, PlaybackCallsOnlyInputMethodsWithTheReplaySender)
{
    eval(R"(
      $seen = []
      class << $loom
        def key_down_raw raw_key, modifier, sender = false
          $seen << [:key_down_raw, raw_key, modifier, sender]
          super
        end
        def write_file *a
          $seen << [:write_file, *a]
        end
      end
    )");
    write("r.txt", std::string("replay_version 2.1\nstopped_at 6\nseed 5\n") +
                       "[:key_down_raw, 97, 0, 2, 1, 2]\n[:write_file, \"app/main.rb\", \"x\", 2, 2, 2]\n"
                       "[:key_down_raw, \"a\", \"b\", 2, 3, 3]\n");
    EXPECT_EQ(eval("$recording.start_replay 'r.txt', speed: 100"), "true");
    EXPECT_EQ(eval("$loom.simulation_speed"), "60") << "speeds are clamped to 1..60";
    // An entry changed after reading is still checked before it is played.
    eval("$replay_data[:input_history][1] << { id: 9, name: :request_quit, value_1: nil, value_2: nil, value_3: nil, value_count: 0 }");
    eval("$replay_data[:input_history][2] = [{ id: 10, name: :mouse_move, value_1: nil, value_2: 3, value_3: nil, value_count: 2 }]");
    eval("$loom.key_down_raw 100, 0");   // live input is ignored while replaying
    eval("$recording.on_replay_completed_successfully { |args| $completed_at = Kernel.tick_count }");
    for (int i = 0; i < 8; i++) eval("$loom.__send__ :__sdl_tick__simulation__");
    EXPECT_EQ(eval("$seen"), "[[:key_down_raw, 100, 0, false], [:key_down_raw, 97, 0, :replay]]");
    std::string log = logs();
    EXPECT_NE(log.find("which is not an input method"), std::string::npos) << log;
    EXPECT_NE(log.find("names ~request_quit~, which is not an input method, and was not played."), std::string::npos) << log;
    EXPECT_NE(log.find("gives ~mouse_move~ nil as value 1, which is not a finite number, and was not played."), std::string::npos) << log;
    EXPECT_NE(log.find("gives ~key_down_raw~ \"a\" as value 1, which is not a finite number. The entry is ignored."), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR: * ERROR"), std::string::npos) << log;
    EXPECT_EQ(eval("[$loom.quit_requested?, $loom.paused]"), "[false, false]") << "nothing raised inside the tick";
    // The end says what happens next.
    EXPECT_NE(log.find("Replay completed [r.txt]. To rerun, bring up the Console and press enter. "
                       "The game now restarts at tick 0 and takes live input."), std::string::npos) << log;
    EXPECT_EQ(eval("[$recording.is_replaying?, $recording.replay_completed_successfully?, $completed_at.nil?, $loom.simulation_speed]"),
              "[false, true, false, 1]");
}

TEST_F(Replay, ALongFileIsReadASliceAtATimeAndPlaysAsIfReadAtOnce)
{
    std::string text = "replay_version 2.1\nstopped_at 700\nseed 5\n";
    for (int i = 1; i <= 600; i++)
        text += "[:key_down_raw, " + std::to_string(97 + i % 3) + ", 0, 2, " + std::to_string(i) + ", " + std::to_string(i) + "]\n";
    text += "[:key_down_raw, 97, 0, 2, 2000, 50]\n";   // out of order: still played in its tick
    write("long.txt", text);
    // Each step with a deadline already past reads one slice and stops.
    EXPECT_EQ(eval("r = Loom::ReplayFile::Reader.new($loom.read_file('long.txt'), 'long.txt'); n = 1; n += 1 until r.step(0); "
                   "[n > 4, r.data == Loom::ReplayFile.parse($loom.read_file('long.txt'), 'long.txt')]"),
              "[true, true]");
    // A line it cannot read raises in the step that reaches it.
    write("bad.txt", text + "foo\n");
    EXPECT_EQ(eval("$r = Loom::ReplayFile::Reader.new($loom.read_file('bad.txt'), 'bad.txt'); $r.step(0)"), "false");
    EXPECT_NE(eval("$r.step").find("Replay data seems corrupt. I don't know how to parse foo."), std::string::npos);

    eval(R"(
      $seen = []
      class << $loom
        def key_down_raw raw_key, modifier, sender = false
          $seen << [raw_key, Kernel.tick_count] if sender == :replay
          super
        end
      end
    )");
    std::string played[2];
    for (int slow = 0; slow < 2; slow++) {
        SCOPED_TRACE(slow);
        steps(6);
        eval(std::string("$seen = []; def ($recording).__load_seconds__; ") + (slow ? "0" : "1000") + "; end");
        // Queued as the console, --replay and reset_and_replay start it: within a step.
        eval("$recording.replay_next_tick 'long.txt'");
        eval("$loom.__send__ :__sdl_tick__simulation__");
        EXPECT_EQ(eval("[$recording.is_replaying?, $recording.is_loading_replay?]"), slow ? "[false, true]" : "[true, false]");
        if (slow) EXPECT_NE(logs().find("Reading the replay long.txt (604 lines); it starts once it is read."), std::string::npos);
        for (int i = 0; i < 800 && eval("$recording.is_replaying? || $recording.is_loading_replay?") == "true"; i++)
            eval("$loom.__send__ :__sdl_tick__simulation__");
        EXPECT_EQ(eval("$recording.replay_completed_successfully?"), "true");
        played[slow] = eval("$seen");
    }
    // Each key in the tick it was recorded in (the game's tick 0 runs in the step the replay starts).
    EXPECT_EQ(played[0].substr(0, 39), "[[98, 1], [99, 2], [97, 3], [98, 4], [9") << played[0].substr(0, 200);
    EXPECT_NE(played[0].find("[98, 49], [99, 50], [97, 50], [97, 51]"), std::string::npos) << "the late line in its tick";
    EXPECT_TRUE(played[1] == played[0]) << played[1].substr(0, 300);
    // Reading can be called off like a running replay.
    eval("def ($recording).__load_seconds__; 0; end");
    steps(6);
    eval("$recording.start_replay 'long.txt'");
    eval("$recording.stop_replay");
    steps(40);
    EXPECT_EQ(eval("[$recording.is_replaying?, $recording.is_loading_replay?]"), "[false, false]");
    EXPECT_NE(logs().find("The replay long.txt was still being read; it will not start."), std::string::npos);
}

TEST_F(Replay, ResetAndReplayWaitsForTickSixtyAndRefusesInsideTick)
{
    EXPECT_EQ(eval("Kernel.global_tick_count < 60"), "true");
    eval("$loom.reset_and_replay 'r.txt'");
    EXPECT_EQ(eval("$recording.instance_variable_get(:@queued_replay)"), "nil");
    steps(70);
    eval("$loom.instance_variable_set(:@inside_tick, true)");
    EXPECT_NE(eval("$loom.reset_and_replay 'r.txt'").find("Can't call reset_and_replay inside tick."), std::string::npos);
    EXPECT_EQ(eval("$loom.reset_and_replay 'r.txt'"), "nil") << "the call after the refusal is ignored";
    eval("$loom.instance_variable_set(:@inside_tick, false)");
    eval("$loom.reset_and_replay 'r.txt', speed: 3");
    EXPECT_EQ(eval("$recording.instance_variable_get(:@queued_replay)"), "{:file=>\"r.txt\", :speed=>3, :block=>nil}");
}

} // namespace

namespace {

class Recording : public BootedGame {
protected:
    // A game whose state follows rand and the keys it is given.
    std::string game() override
    {
        return "def tick args\n"
               "  args.state.trail ||= []\n"
               "  keys = args.inputs.keyboard.key_down.truthy_keys\n"
               "  args.state.trail << [Kernel.tick_count, rand(1000), keys] unless keys.empty? && Kernel.tick_count % 5 != 0\n"
               "  $trails[Kernel.tick_count] = args.state.trail.to_s if $trails\n"
               "end\n";
    }

    void tick_with(const std::string &code)
    {
        eval(code);
        eval("$loom.__send__ :__sdl_tick__simulation__");
    }
};

TEST_F(Recording, SavedFileHoldsTheHeaderAndEveryRecordedInput)
{
    eval("def ($loom.console).console_toggle_keys; [:backtick!]; end");
    // Started as the console starts it: the game's tick 0 follows in the same step.
    tick_with("$recording.start_recording 42");
    EXPECT_TRUE(exists("replay.temp.txt"));
    EXPECT_EQ(read("replay.temp.txt").rfind("replay_version 2.1\nstopped_at -1\nseed 42\nrecorded_at ", 0), 0u);
    tick_with("$loom.key_down_raw 13, 0");        // enter before anything else: not recorded
    tick_with("$loom.key_down_raw 97, 0");
    tick_with("$loom.key_up_raw 97, 0; $loom.textinput 'a, [b]'");
    tick_with("$loom.mouse_wheel 0, 1");
    tick_with("");
    int ignored_at = std::stoi(eval("Kernel.tick_count"));
    tick_with("$loom.key_down_raw 96, 0");        // the console key: ignored, and the recording ends here
    eval("$loom.console.show");
    tick_with("$loom.key_down_raw 115, 0");       // typing the stop command while the console is open
    eval("$loom.console.hide");
    eval("$recording.stop 'my_run.txt'");
    std::string text = read("my_run.txt");
    EXPECT_EQ(text, read("last_replay.txt"));
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(text.substr(at, nl - at));
    ASSERT_GE(lines.size(), 4u) << text;
    EXPECT_EQ(lines[0], "replay_version 2.1");
    EXPECT_EQ(lines[1], "stopped_at " + std::to_string(ignored_at)) << "the ticks spent on the console are not part of the recording";
    EXPECT_EQ(lines[2], "seed 42");
    // The live backup saw the same entries as they came.
    std::string backup = read("replay.temp.txt");
    std::string entries = text.substr(text.find("[:"));
    EXPECT_EQ(backup.substr(backup.find("[:")), entries);
    // 0: tick after the enter key. Entries are numbered from 1; the tick is the one they arrived in.
    EXPECT_NE(entries.find("[:key_down_raw, 97, 0, 2, 1, 1]\n"), std::string::npos) << entries;
    EXPECT_NE(entries.find("[:key_up_raw, 97, 0, 2, 2, 2]\n[:textinput, \"a, [b]\", 0, 1, 3, 2]\n"), std::string::npos) << entries;
    EXPECT_NE(entries.find("[:mouse_wheel, 0, 1, false, 3, 4, 3]\n"), std::string::npos) << entries;
    EXPECT_EQ(entries.find("115"), std::string::npos) << entries;
    EXPECT_EQ(entries.find("13, 0"), std::string::npos) << entries;
    EXPECT_EQ(eval("[$recording.is_recording?, Kernel.tick_count]"), "[false, -1]") << "stopping resets the game";
}

TEST_F(Recording, TheConsoleKeyIsNotRecordedByItsScancodeEither)
{
    tick_with("$recording.start_recording 42");
    tick_with("$loom.key_down_raw 97, 0; $loom.scancode_down_raw 4, 0");
    // The key left of 1 on a German layout: no key code SDL knows, the scancode of the backtick.
    tick_with("$loom.key_down_raw 1073741824, 0; $loom.scancode_down_raw 53, 0");
    eval("$recording.stop 'my_run.txt'");
    std::string text = read("my_run.txt");
    EXPECT_NE(text.find("[:scancode_down_raw, 4, 0,"), std::string::npos) << text;
    EXPECT_EQ(text.find("[:scancode_down_raw, 53,"), std::string::npos) << text;
}

TEST_F(Recording, TheWholePressOfTheConsoleKeyIsLeftOutAndEndsTheRecording)
{
    tick_with("$recording.start_recording 42");
    tick_with("$loom.key_down_raw 97, 0; $loom.textinput 'a'");
    int key_at = std::stoi(eval("Kernel.tick_count"));
    // One step as SDL delivers a backtick press: key, scancode and the character it typed,
    // after a character typed before it and with the mouse moving after it.
    tick_with("$loom.textinput 'b'; $loom.key_down_raw 96, 0; $loom.scancode_down_raw 53, 0; "
              "$loom.textinput '`'; $loom.mouse_move 5, 5");
    EXPECT_EQ(eval("$loom.console.visible?"), "true");
    for (int i = 0; i < 4; i++) tick_with(i == 3 ? "$loom.key_up_raw 96, 0; $loom.textinput 's'" : "");
    eval("$loom.console.hide");
    eval("$recording.stop 'r.txt'");
    std::string text = read("r.txt");
    EXPECT_NE(text.find("stopped_at " + std::to_string(key_at) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[:textinput, \"b\", 0, 1, 3, " + std::to_string(key_at) + "]\n"), std::string::npos) << text;
    for (const char *left_out : {"\"`\"", ":scancode_down_raw, 53", "96", ":mouse_move", "\"s\""})
        EXPECT_EQ(text.find(left_out), std::string::npos) << left_out << "\n" << text;
}

// Started, saved or cancelled from the console, a recording leaves the console as it was: open,
// with a line that says how to go on; what is typed there is not recorded.
TEST_F(Recording, StartingAndStoppingFromTheConsoleLeaveItOpen)
{
    eval("$loom.console.show");
    for (int i = 0; i < 61; i++) tick_with("");
    logs();
    tick_with("Loom::ConsoleEvaluator.evaluate('$recording.start 42')");
    EXPECT_EQ(eval("[$recording.is_recording?, $loom.console.visible?]"), "[true, true]");
    EXPECT_NE(logs().find("Close the console to play"), std::string::npos);
    tick_with("$loom.key_down_raw 98, 0");   // typed at the console: not recorded
    tick_with("$loom.key_up_raw 98, 0");
    eval("$loom.console.hide");
    tick_with("$loom.key_down_raw 97, 0");
    tick_with("$loom.key_up_raw 97, 0");
    eval("$loom.console.show");
    tick_with("Loom::ConsoleEvaluator.evaluate(%q{$recording.stop 'from_console.txt'})");
    EXPECT_EQ(eval("[$recording.is_recording?, $loom.console.visible?]"), "[false, true]");
    std::string text = read("from_console.txt");
    EXPECT_NE(text.find("[:key_down_raw, 97, 0,"), std::string::npos) << text;
    EXPECT_EQ(text.find("98"), std::string::npos) << text;

    tick_with("Loom::ConsoleEvaluator.evaluate('$recording.start 7; $recording.cancel')");
    EXPECT_EQ(eval("[$recording.is_recording?, $loom.console.visible?]"), "[false, true]");
    // The menu's way and the runtime's own still close it, as documented.
    tick_with("$loom.start_recording 9");
    EXPECT_EQ(eval("[$recording.is_recording?, $loom.console.visible?]"), "[true, false]");
}

TEST_F(Recording, AReplayReproducesTheRecordedRunTickByTick)
{
    eval("$trails = {}");
    tick_with("$recording.start_recording 9");
    const char *keys[] = {"", "$loom.key_down_raw 97, 0", "$loom.key_up_raw 97, 0", "", "$loom.key_down_raw 100, 0",
                          "$loom.key_down_raw 119, 0; $loom.key_down_raw 115, 0", "", "", "$loom.key_up_raw 100, 0", ""};
    for (int round = 0; round < 3; round++)
        for (const char *k : keys) tick_with(k);
    std::string recorded = eval("$trails");
    eval("$recording.stop 'run.txt'");
    ASSERT_NE(recorded.find(", [:d]]"), std::string::npos) << recorded;

    // Read whole in the step that starts it, however slow the machine: the slice a step may spend
    // reading is measured in time.
    eval("def ($recording).__load_seconds__; 1000; end");
    for (int replay = 0; replay < 3; replay++) {
        SCOPED_TRACE(replay);
        steps(6);                              // a replay starts no sooner than 5 ticks after the last one stopped
        eval("$trails = {}; rand(100)");       // the generator moves on between runs
        // Queued as the console and reset_and_replay queue it: it starts with the game's tick 0.
        eval("$recording.replay_next_tick 'run.txt'");
        eval("$loom.__send__ :__sdl_tick__simulation__");
        EXPECT_EQ(eval("$recording.is_replaying?"), "true");
        for (int i = 0; i < 40 && eval("$recording.is_replaying?") == "true"; i++) eval("$loom.__send__ :__sdl_tick__simulation__");
        EXPECT_EQ(eval("$recording.replay_completed_successfully?"), "true");
        EXPECT_EQ(eval("$trails"), recorded);
    }
}

TEST_F(Recording, QuitSavesARunningRecording)
{
    tick_with("$recording.start_recording 5");
    tick_with("$loom.key_down_raw 97, 0");
    eval("$loom.quit!");
    std::string saved = eval("$loom.list_files('').select { |f| f.start_with?('replay_') }");
    EXPECT_EQ(saved.find("replay_") != std::string::npos, true) << saved;
    EXPECT_NE(read("last_replay.txt").find("[:key_down_raw, 97, 0, 2, 1, 0]"), std::string::npos);
    EXPECT_EQ(eval("$recording.is_recording?"), "false");
}

} // namespace
