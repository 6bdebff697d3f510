// The controller configuration screen in the real runtime, driven through its raw joystick
// entries and a stand-in for the tick's args (keys pressed, primitives drawn).
#include "runtime_fixture.h"

namespace {

const char *const guid = "03000000aaaa00000000000000000000";

class ControllerConfigScreen : public RuntimeFixture {
protected:
    void SetUp() override
    {
        RuntimeFixture::SetUp();
        boot("def tick args\nend\n");
        steps(2);
        eval("Keys = Struct.new(:escape, :backspace, :space)\n"
             "class FakeArgs\n"
             "  attr_accessor :keys, :primitives\n"
             "  def initialize; @keys = Keys.new; @primitives = []; end\n"
             "  def inputs; k = @keys; Struct.new(:keyboard).new(Struct.new(:key_down).new(k)); end\n"
             "  def outputs; p = @primitives; Struct.new(:primitives).new(p); end\n"
             "  def grid; Struct.new(:w, :h).new(1280, 720); end\n"
             "end\n"
             "$fa = FakeArgs.new\n"
             "$cc = Loom::Controller::Config.new($loom)\n"
             "def cc_tick key = nil\n"
             "  $fa.keys = Keys.new; $fa.keys[key] = true if key; $fa.primitives = []\n"
             "  r = $cc.tick($fa)\n"
             "  Kernel.global_tick_count += 1\n"
             "  r\n"
             "end\n"
             // Connects joystick 3, chooses it and runs the fade-in to its end.
             "def cc_start name = 'Pad, Pro'\n"
             "  $cc.rawjoystick_connected 3, name, '" +
             std::string(guid) +
             "'\n"
             "  100.times { cc_tick }\n"
             "end\n"
             "def press b; $cc.rawjoystick_button 3, b, true; $cc.rawjoystick_button 3, b, false; end\n");
    }
};

} // namespace

TEST_F(ControllerConfigScreen, HalfAxesMergeIntoOneAxisOnlyWhenTheyFit)
{
    struct { const char *neg, *pos, *pairs; } cases[] = {
        {"'-a0'", "'+a0'", "leftx:a0"},
        {"'+a0'", "'-a0'", "leftx:a0~"},
        {"'-a0'", "nil", "-leftx:-a0"},
        {"nil", "'+a0'", "+leftx:+a0"},
        {"'-a0'", "'+a1'", "-leftx:-a0,+leftx:+a1"},   // two axes
        {"'-a0'", "'-a0'", "-leftx:-a0,+leftx:-a0"},   // same direction twice: kept as written
        {"'b4'", "'+a0'", "-leftx:b4,+leftx:+a0"},
        {"'h0.8'", "'h0.2'", "-leftx:h0.8,+leftx:h0.2"},
    };
    for (auto &c : cases) {
        std::string code = std::string("b = []; b[4] = ") + c.neg + "; b[5] = " + c.pos +
                           "; Loom::Controller::Config.mapping_line('" + guid + "', 'Pad', 'Linux', b)";
        EXPECT_EQ(eval(code), std::string("\"") + guid + ",Pad,platform:Linux," + c.pairs + "\"") << code;
    }
    // Every stick merges the same way, in table order, and a name's commas become blanks.
    EXPECT_EQ(eval(std::string("b = []; b[0] = 'b0'; b[6] = '-a1'; b[7] = '+a1'; b[11] = '+a3'; b[12] = '-a3';"
                               "b[24] = 'b9'; Loom::Controller::Config.mapping_line('") +
                   guid + "', \"Pad, Pro\\n\", 'Linux', b)"),
              std::string("\"") + guid + ",Pad  Pro,platform:Linux,a:b0,lefty:a1,righty:a3~,start:b9\"");
}

// Where the axes rest is read from the joystick once the screen has faded in: a stick pushed
// before any resting event binds its direction, and a trigger resting at -32768 binds when it
// is pulled and let go. An axis the joystick does not report takes its first event as rest.
TEST_F(ControllerConfigScreen, AxesRestWhereTheJoystickSaysWhenTheScreenStartsListening)
{
    eval("$asked = []; def ($loom.ffi_misc).raw_joystick_axes jid; $asked << jid; [0, -32768]; end");
    eval("cc_start");
    EXPECT_EQ(eval("$asked"), "[3]") << "read once, for the target, after the fade-in";
    struct { const char *events, *bindings; } cases[] = {
        {"[[0, -20000], [0, 0]]", "[\"-a0\"]"},                          // pushed first, then let go
        {"[[1, 32767], [1, -32768]]", "[\"-a0\", \"+a1\"]"},             // a trigger pulled and let go
        {"[[2, 20000], [2, 25000], [2, 20000]]", "[\"-a0\", \"+a1\"]"},  // not reported: 20000 is its rest
        {"[[2, -1000], [2, 20000]]", "[\"-a0\", \"+a1\", \"-a2\"]"},
    };
    for (auto &c : cases) {
        eval(std::string(c.events) + ".each { |a, v| $cc.rawjoystick_axis 3, a, v }");
        EXPECT_EQ(eval("$cc.bindings.compact"), c.bindings) << c.events;
    }
    eval("cc_tick");
    EXPECT_EQ(eval("$asked"), "[3]");
}

TEST_F(ControllerConfigScreen, BindingsAreUniqueAndTheScreenMovesOnOnlyWhenOneIsTaken)
{
    eval("cc_start");
    ASSERT_EQ(eval("[$cc.should_tick?, $cc.fading, $cc.current_part]"), "[true, 0, 0]");
    // Each row: an action, then the current part and the bindings so far.
    struct { const char *action, *part, *bindings; } steps_table[] = {
        {"press 0", "1", "[\"b0\"]"},
        {"press 0", "1", "[\"b0\"]"},   // b0 belongs to part 0: refused, stays on part 1
        {"$cc.rawjoystick_hat 3, 0, 1; $cc.rawjoystick_hat 3, 0, 0", "2", "[\"b0\", \"h0.1\"]"},
        {"$cc.rawjoystick_button 7, 5, true", "2", "[\"b0\", \"h0.1\"]"},   // another joystick
        {"cc_tick :space", "3", "[\"b0\", \"h0.1\"]"},                     // X skipped
        {"press 2", "4", "[\"b0\", \"h0.1\", nil, \"b2\"]"},
        // a stick: rest at 0, out to 15000 and back: too short a swing
        {"[0, 15000, 3000].each { |v| $cc.rawjoystick_axis 3, 0, v }", "4", "[\"b0\", \"h0.1\", nil, \"b2\"]"},
        {"[20000, 3000].each { |v| $cc.rawjoystick_axis 3, 0, v }", "5", "[\"b0\", \"h0.1\", nil, \"b2\", \"+a0\"]"},
        {"cc_tick :backspace", "4", "[\"b0\", \"h0.1\", nil, \"b2\", nil]"},   // part 4 asked again
        {"[-20000, 0].each { |v| $cc.rawjoystick_axis 3, 0, v }", "5", "[\"b0\", \"h0.1\", nil, \"b2\", \"-a0\"]"},
        {"[20000, 0].each { |v| $cc.rawjoystick_axis 3, 0, v }", "6",
         "[\"b0\", \"h0.1\", nil, \"b2\", \"-a0\", \"+a0\"]"},
        {"press 199", "7", "[\"b0\", \"h0.1\", nil, \"b2\", \"-a0\", \"+a0\", \"b199\"]"},   // a 200-button pad
    };
    for (auto &s : steps_table) {
        eval(s.action);
        EXPECT_EQ(eval("$cc.current_part"), s.part) << s.action;
        EXPECT_EQ(eval("$cc.bindings"), s.bindings) << s.action;
    }
    EXPECT_EQ(eval("$cc.used_bindings.keys.sort"), "[\"+a0\", \"-a0\", \"b0\", \"b199\", \"b2\", \"h0.1\"]");
    EXPECT_EQ(eval("$cc.set_binding 'b0'"), "false");
    EXPECT_EQ(eval("$cc.build_binding_string"),
              std::string("\"") + guid + ",Pad  Pro,platform:Linux,a:b0,b:h0.1,y:b2,leftx:a0,-lefty:b199\"");
}

TEST_F(ControllerConfigScreen, AllSkippedThenSavedWritesTheBareLineAndHandsTheJoystickOver)
{
    eval("cc_start 'Pad, Pro'");
    eval("$cc.rawjoystick_connected 5, 'Twin', '" + std::string(guid) + "'");   // the same model, waiting
    eval("25.times { cc_tick :space }");
    ASSERT_EQ(eval("$cc.playing_around?"), "true");
    // While the player tries it out, pressed parts light up and nothing is rebound.
    eval("$cc.rawjoystick_button 3, 9, true");
    EXPECT_EQ(eval("cc_tick"), "true");
    EXPECT_EQ(eval("$cc.bindings.compact"), "[]");
    EXPECT_EQ(eval("$fa.primitives.any? { |p| p[:text].to_s.include?('play around') }"), "true");
    eval("cc_tick :space");
    EXPECT_EQ(eval("[$cc.playing_around?, $cc.fading, $cc.target[0]]"), "[false, -1, -1]");
    EXPECT_EQ(read("user_controller_mappings.txt"), std::string(guid) + ",Pad  Pro,platform:Linux\n");
    EXPECT_EQ(eval("$cc.raw_joysticks[5][:guid]"), "nil");   // converted too, never offered
    eval("100.times { cc_tick }");
    EXPECT_EQ(eval("[$cc.should_tick?, cc_tick]"), "[false, false]");
}

TEST_F(ControllerConfigScreen, EscapeIgnoresOrRestartsAndBadJoysticksAreNeverChosen)
{
    // A joystick without a usable GUID or with a negative id is passed over for the next one.
    eval("$cc.rawjoystick_connected(-1, 'Ghost', '" + std::string(guid) + "')");
    eval("$cc.rawjoystick_connected 2, 'No guid', '00000000000000000000000000000000'");
    eval("$cc.rawjoystick_connected 4, 'Short', 'abc'");
    EXPECT_EQ(eval("[cc_tick, $cc.should_tick?]"), "[false, false]");
    eval("cc_start");
    EXPECT_EQ(eval("$cc.target[0]"), "3");
    // Escape while playing around goes back to the first part with nothing bound.
    eval("press 0; 24.times { cc_tick :space }");
    ASSERT_EQ(eval("$cc.playing_around?"), "true");
    EXPECT_EQ(eval("cc_tick :escape"), "true");
    EXPECT_EQ(eval("[$cc.playing_around?, $cc.current_part, $cc.bindings, $cc.used_bindings]"), "[false, 0, [], {}]");
    // Escape while asking fades out and forgets the joystick; no mapping is saved.
    eval("cc_tick :escape");
    EXPECT_EQ(eval("$cc.fading"), "-1");
    eval("100.times { cc_tick }");
    EXPECT_EQ(eval("$cc.should_tick?"), "false");
    EXPECT_FALSE(exists("user_controller_mappings.txt"));
    // Unplugged while being configured: fades out too.
    eval("cc_start");
    eval("$cc.rawjoystick_disconnected 3");
    EXPECT_EQ(eval("[$cc.fading, $cc.target[0]]"), "[-1, -1]");
}

TEST_F(ControllerConfigScreen, TheRuntimeRunsTheScreenInPlaceOfTheGame)
{
    write("console-logo.png", "a picture");
    eval("$loom.console.instance_variable_set(:@logo_exists, nil)");   // looked for at the first tick
    const char *console_button = "$loom.args.outputs.reserved.any? { |p| p[:path] == 'console-logo.png' }";
    eval("$loom.disable_controller_config!");
    eval("$loom.rawjoystick_connected 3, 'Pad', '" + std::string(guid) + "'");
    steps(3);
    EXPECT_EQ(eval("$loom.controller_config.should_tick?"), "false");
    EXPECT_EQ(eval(console_button), "true");
    eval("$loom.enable_controller_config");
    int before = std::stoi(eval("Kernel.tick_count"));
    steps(3);
    EXPECT_EQ(eval("$loom.controller_config.should_tick?"), "true");
    EXPECT_EQ(eval("Kernel.tick_count"), std::to_string(before));   // the game's tick stopped
    EXPECT_EQ(eval("$loom.args.outputs.primitives.any? { |p| p[:path] == 'quillmoss-controller.png' }"), "true");
    EXPECT_EQ(eval(console_button), "false") << "the console's button is not drawn over the screen";
}
