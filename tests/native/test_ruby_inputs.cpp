// args.inputs in the real runtime: the keyboard tables, keys by tick through the host bridge,
// the mouse, touches and controllers, the replay guard and the grid mapping of host positions.
#include "probe_game_fixture.h"

#include <string>
#include <vector>

#include "host/game.h"
#include "input/event_record.h"
#include "input/events.h"
#include "render/frame.h"
#include "render/render_context.h"

namespace {

// The cases share one pattern: start(), probe() with a Ruby expression over args, eval() for the
// host calls on $loom, steps(n) to run ticks, then seen() or $seen. A probe adds one entry per
// tick, nil included, and a new probe starts $seen afresh, so positions in the expected arrays
// count ticks since that probe. Results are compared as Ruby's inspected text, which keeps nil,
// false and 0 apart.
class RubyInputs : public ProbeGameFixture {};

TEST_F(RubyInputs, SdlKeyCodesTranslateToKeyNamesWithModifiers)
{
    start();
    struct Case {
        // The second argument is SDL's modifier mask: 1 and 2 are left and right shift, 64 and 128
        // left and right control, 256 left alt, 1024 and 2048 left and right GUI. Shift changes
        // the name as well as adding one: 49 is :one, but with mask 2 it is :exclamation_point. A
        // modifier key sent with its own bit set therefore lists its plain name twice.
        const char *call;
        // Keys that type no character have SDL codes of 1073741824 (bit 30) plus the scancode:
        // 1073741904 is scancode 80, the left arrow. Codes without a name must give nil, not
        // raise.
        const char *expected;
    } cases[] = {
        {"sdl_to_key(97, 0)", "[:a]"},
        {"sdl_to_key(97, 1)", "[:a, :shift]"},
        {"sdl_to_key(49, 0)", "[:one]"},
        {"sdl_to_key(49, 2)", "[:exclamation_point, :shift]"},
        {"sdl_to_key(47, 1)", "[:question_mark, :shift]"},
        {"sdl_to_key(32, 64 | 256 | 1024)", "[:space, :alt, :meta, :control]"},
        {"sdl_to_key(13, 0)", "[:enter]"},
        {"sdl_to_key(127, 0)", "[:delete]"},
        {"sdl_to_key(178, 0)", "[:superscript_two]"},
        {"sdl_to_key(1073741904, 0)", "[:left_arrow]"},
        {"sdl_to_key(1073741882, 0)", "[:f1]"},
        {"sdl_to_key(1073741913, 0)", "[:kp_one]"},
        {"sdl_to_key(1073742049, 1)", "[:shift_left, :shift, :shift]"},
        {"sdl_to_key(1073742052, 128)", "[:control_right, :control, :control]"},
        {"sdl_to_key(1073742092, 0)", "[:ac_search]"},
        {"sdl_to_key(1073741953, 0)", "nil"},   // a scancode key without a name
        {"sdl_to_key(300, 0)", "nil"},
        {"sdl_modifier_key_methods(1 | 64 | 2048)", "[:shift_left, :shift, :meta_right, :meta, :control_left, :control]"},
        {"sdl_modifier_key?(1073742048)", "true"},
        {"sdl_modifier_key?(1073742056)", "false"},
        {"char_with_shift(96, 1)", "\"~\""},
        {"char_with_shift(122, 2)", "\"Z\""},
        // Any other key that types a character has it as UTF-8 (SDL's key code is its code point).
        {"char_with_shift(246, 0) == \"\u00F6\"", "true"},
        {"char_with_shift(246, 1) == \"\u00F6\"", "true"},
        {"char_with_shift(1092, 0) == \"\u0444\"", "true"},
        {"char_with_shift(1073741953, 0)", "nil"},
        {"char_with_shift(0, 0)", "nil"},
        {"method_to_key_hash[:left_arrow][:string_representation]", "\"raw_key == 1073741904\""},
        {"method_to_key_hash[:question_mark][:string_representation]", "\"\\\"?\\\"\""},
        {"char_to_shift_char_hash[:one]", ":exclamation_point"},
        {"scancode_to_method_hash[26]", ":w_scancode"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(eval(std::string("Loom::KeyboardKeys.") + c.call), c.expected) << c.call;
    }
}

// Keys of other layouts that the key table has no name for (German umlauts, a Cyrillic
// letter): the game gets their character and raw key, and nothing raises.
TEST_F(RubyInputs, AKeyWithoutANameReachesTheGameAsItsCharacterAndRawKey)
{
    start();
    // The checks below pick columns by position: 0 is the character, 1 the raw key, 2 the key
    // codes down, 3 the named keys down, 4 the key codes released.
    probe("k = args.inputs.keyboard; [k.key_down.char, k.key_down.raw_key, k.key_down.keycodes.keys, k.key_down.truthy_keys, "
          "k.key_up.keycodes.keys]");
    // The result is dropped on purpose: reading the log here keeps startup output out of the text
    // searched at the end.
    logs();
    // Each key takes two ticks, so $seen alternates a press entry with a release entry, ten in
    // all, before the shifted press adds an eleventh.
    for (int raw : {246, 228, 252, 223, 1092}) {
        eval("$loom.key_down_raw " + std::to_string(raw) + ", 0");
        steps(1);
        eval("$loom.key_up_raw " + std::to_string(raw) + ", 0");
        steps(1);
    }
    eval("$loom.key_down_raw 246, 1");   // with shift held: the key's own character
    steps(1);
    EXPECT_EQ(eval("$seen.map { |s| s[0] } == [\"\\u00F6\", nil, \"\\u00E4\", nil, \"\\u00FC\", nil, \"\\u00DF\", nil, "
                   "\"\\u0444\", nil, \"\\u00F6\"]"), "true") << eval("$seen");
    // There is no nil in the list although half of the entries are release ticks: unlike the
    // character, raw_key keeps the last pressed code until another press replaces it.
    EXPECT_EQ(eval("$seen.map { |s| s[1] }.uniq"), "[246, 228, 252, 223, 1092]");
    // A key without a name is present in keycodes while truthy_keys stays empty, so a game that
    // looks only at names never notices it.
    EXPECT_EQ(eval("$seen[0][2..4]"), "[[246], [], []]");
    EXPECT_EQ(eval("$seen[1][4]"), "[246]");
    // The shift bit of the mask is enough to make :shift true here, though no shift key was
    // pressed; the letter still adds no name.
    EXPECT_EQ(eval("$seen.last[3]"), "[:shift]");
    std::string out = logs();
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    // The missing first letter lets the search match both "Exception" and "exception".
    EXPECT_EQ(out.find("xception"), std::string::npos) << out;
}

TEST_F(RubyInputs, KeySetsReadAliasesConsumeBangNamesAndRejectUnknownKeys)
{
    start();
    // The first a! returns 5 and empties the key, so the second a! and the plain read both give
    // nil.
    EXPECT_EQ(eval("k = Loom::KeyboardKeys.new; k.a = 5; [k.a!, k.a!, k.a]"), "[5, nil, nil]")
        << "a bang read consumes the press";
    // set accepts aliases but stores under the main names: :ctrl becomes :control, :left becomes
    // :left_arrow and :break becomes :pause. That is why truthy_keys lists only those three.
    EXPECT_EQ(eval("k = Loom::KeyboardKeys.new; k.set [:ctrl, :left, :break], 7; [k.control, k.left_arrow, k.pause, k.truthy_keys.sort]"),
              "[7, 7, 7, [:control, :left_arrow, :pause]]");
    // get returns pairs under the name without its bang. A key consumed through a list reads false
    // afterwards, whereas a direct bang read leaves nil; both are falsy, but only a check for
    // truth treats them alike.
    EXPECT_EQ(eval("k = Loom::KeyboardKeys.new; k.b = 3; [k.get([:b!, :c]), k.b]"), "[[[:b, 3], [:c, nil]], false]");
    EXPECT_EQ(eval("k = Loom::KeyboardKeys.new; k.a = 1; [k.any?([:a!, :b]), k.a, k.all?([:a, :b!]), k.a]"),
              "[true, false, false, false]")
        << "any? consumes only when true; all? false consumes nothing";
    // clear empties the values, the character and the key codes, yet all still lists :a and :char,
    // so it reports names that have been set and not keys that are pressed.
    EXPECT_EQ(eval("k = Loom::KeyboardKeys.new; k.a = 1; k.char = 'a'; k.keycodes[97] = 1; k.clear; [k.a, k.char, k.keycodes, k.all.sort]"),
              "[nil, nil, {}, [:a, :char]]");

    // A name that is no key: one line, with the nearest names by spelling, else by their first
    // two letters.
    struct {
        const char *call;
        // eval hands a raised exception back as text, its class and then its message, so each
        // expected string starts with "RuntimeError: ".
        const char *message;
    } wrong[] = {
        {"$args.inputs.keyboard.up_arow", "RuntimeError: * ERROR: There is no key on the keyboard called :up_arow. Did you mean :up_arrow?"},
        {"$args.inputs.keyboard.key_down.spacebar", "RuntimeError: * ERROR: There is no key on the keyboard called :spacebar. Did you mean :space?"},
        {"Loom::KeyboardKeys.new.le", "RuntimeError: * ERROR: There is no key on the keyboard called :le. Did you mean :left, :left_alt, "
                                      ":left_arrow, :left_command or :left_control?"},
        {"Loom::KeyboardKeys.new.nonsense!", "RuntimeError: * ERROR: There is no key on the keyboard called :nonsense!. The key names are "
                                             "listed by ~Loom::Inputs.docs_class~."},
    };
    for (const auto &w : wrong) EXPECT_EQ(eval(w.call), w.message) << w.call;

    // The doubled backslash leaves the escape to Ruby, which makes a name of the single byte 0xE4,
    // or 228. The error names the raw key instead of a property, and takes the number from
    // raw_key, which has to be set first.
    std::string set_error = eval("k = Loom::KeyboardKeys.new; k.raw_key = 228; k.set [:\"\\xE4\"], 1");
    EXPECT_NE(set_error.find("the property isn't available for raw_key 228"), std::string::npos) << set_error;
}

TEST_F(RubyInputs, AKeyIsDownThenHeldThenUpOnConsecutiveTicks)
{
    start();
    // The values are tick numbers, one less than the Kernel.tick_count read beside them: the press
    // made before the first step is stamped 0 and seen when the count is 1, and the release is
    // stamped 2 and seen at 3.
    probe("k = args.inputs.keyboard; [Kernel.tick_count, k.key_down.a, k.key_held.a, k.key_up.a, k.key_down.char, "
          "k.key_held.keycodes[97]]");
    eval("$loom.key_down_raw 97, 0");
    // Two steps show both phases of a press that stays: key_down in the first tick, then key_held
    // with the tick in which holding began.
    steps(2);
    eval("$loom.key_up_raw 97, 0");
    steps(2);
    EXPECT_EQ(seen(), "[[1, 0, nil, nil, \"a\", nil], [2, nil, 1, nil, nil, 1], [3, nil, nil, 2, nil, nil], "
                      "[4, nil, nil, nil, nil, nil]]");
}

TEST_F(RubyInputs, APressReleasedInTheSameTickIsDownForThatTickAndUpInTheNext)
{
    start();
    probe("k = args.inputs.keyboard; [k.key_down.space, k.key_held.space, k.key_up.space, k.key_down.w_scancode, "
          "k.key_up.w_scancode]");
    // Key codes and scancodes arrive as separate calls, and each has its own press and release.
    // Both releases come in the tick of their press, so they wait a tick and are stamped 1 instead
    // of 0; held stays nil throughout, because the key is already up in the second tick.
    eval("$loom.key_down_raw 32, 0; $loom.scancode_down_raw 26, 0; $loom.key_up_raw 32, 0; $loom.scancode_up_raw 26, 0");
    steps(3);
    EXPECT_EQ(seen(), "[[0, nil, nil, 0, nil], [nil, nil, 1, nil, 1], [nil, nil, nil, nil, nil]]");
}

// Each row: the host calls that reach the runtime before a tick ("|" separates ticks), and
// what the game sees of key a (down, held, up) in each of the six ticks from then on.
TEST_F(RubyInputs, EveryPressIsSeenForATickHoweverManyChangesATickBrings)
{
    struct Case {
        // "d" is a press, "u" a release and "r" a repeat of the key while it is held.
        const char *calls;
        const char *seen;
    } cases[] = {
        // Three taps in one tick: one change of the key per tick, in order.
        {"d u d u d u", "[[0, nil, nil], [nil, nil, 1], [2, nil, nil], [nil, nil, 3], [4, nil, nil], [nil, nil, 5]]"},
        // A held key released and pressed again in one tick: the release, then a new press.
        {"d | | u d", "[[0, nil, nil], [nil, 1, nil], [nil, nil, 2], [3, nil, nil], [nil, 4, nil], [nil, 4, nil]]"},
        // Repeats of a pressed key are no change and are not held back.
        {"d r r", "[[0, nil, nil], [nil, 1, nil], [nil, 1, nil], [nil, 1, nil], [nil, 1, nil], [nil, 1, nil]]"},
        // What arrives after a waiting release waits behind it.
        {"d u | d", "[[0, nil, nil], [nil, nil, 1], [2, nil, nil], [nil, 3, nil], [nil, 3, nil], [nil, 3, nil]]"},
        // One change per tick is never held back.
        {"d | u | d | u", "[[0, nil, nil], [nil, nil, 1], [2, nil, nil], [nil, nil, 3], [nil, nil, nil], [nil, nil, nil]]"},
    };
    for (const Case &c : cases) {
        // A fresh start for each row sets the tick count back, so the numbers in each row begin at
        // 0, and no key stays down from the row before.
        start();
        probe("k = args.inputs.keyboard; [k.key_down.a, k.key_held.a, k.key_up.a]");
        // The added separator ends the row's last tick, so calls written after the final "|" get a
        // step of their own.
        std::string calls = std::string(c.calls) + " |";
        int ticks = 0;
        for (char ch : calls) {
            // A repeat is the same host call as a press; only the key's state tells the two apart.
            if (ch == 'd' || ch == 'r') eval("$loom.key_down_raw 97, 0");
            if (ch == 'u') eval("$loom.key_up_raw 97, 0");
            if (ch == '|') {
                steps(1);
                ticks++;
            }
        }
        // Every row runs for six ticks however many it names: "d | | u d" uses three, so three
        // more follow and show what was still waiting.
        steps(6 - ticks);
        EXPECT_EQ(seen(), c.seen) << c.calls;
    }
}

// A chord typed faster than a tick (Ctrl down, S down, S up, Ctrl up) is S with Ctrl held,
// however its changes fall into steps; "|" ends a step.
TEST_F(RubyInputs, ModifiersAreThoseHeldWhenTheKeyWentDown)
{
    // The second argument is the modifier mask sent along with the call, so S carries 64 for left
    // control while control's own release carries 0. 49 with mask 1 is the key that gives
    // :exclamation_point.
    const char *CTRL_DOWN = "$loom.key_down_raw 1073742048, 64", *CTRL_UP = "$loom.key_up_raw 1073742048, 0",
               *S_DOWN = "$loom.key_down_raw 115, 64", *S_UP = "$loom.key_up_raw 115, 64",
               *SHIFT_DOWN = "$loom.key_down_raw 1073742049, 1", *SHIFT_UP = "$loom.key_up_raw 1073742049, 0",
               *ONE_DOWN = "$loom.key_down_raw 49, 1", *ONE_UP = "$loom.key_up_raw 49, 1";
    struct Case {
        const char *name;
        std::vector<const char *> calls;
        const char *probe;
        int seen;   // ticks in which the probe is true
    } cases[] = {
        {"all in one step", {CTRL_DOWN, S_DOWN, S_UP, CTRL_UP, "|"}, "args.inputs.keyboard.ctrl_s", 1},
        {"Ctrl a step before", {CTRL_DOWN, "|", S_DOWN, S_UP, CTRL_UP, "|"}, "args.inputs.keyboard.ctrl_s", 1},
        // The second tap waits a tick behind the first, and Ctrl's release behind it.
        {"two taps of S in one step", {CTRL_DOWN, "|", S_DOWN, S_UP, S_DOWN, S_UP, CTRL_UP, "|"}, "args.inputs.keyboard.ctrl_s", 2},
        {"shift and 1", {SHIFT_DOWN, ONE_DOWN, ONE_UP, SHIFT_UP, "|"}, "args.inputs.keyboard.key_down.exclamation_point", 1},
    };
    for (const Case &c : cases) {
        start();
        // The readers return a tick number or nil, and !! turns that into true or false so that
        // ticks can be counted. Tick 0 counts too, since 0 is true in Ruby.
        probe(std::string("!!(") + c.probe + ")");
        for (const char *call : c.calls) {
            if (std::string(call) == "|") {
                steps(1);
            } else {
                eval(call);
            }
        }
        // Changes held back still need ticks: two taps of S are four changes of one key, so only
        // the first happens in the step of the last "|" and the others, with the release of Ctrl
        // behind them, follow here.
        steps(4);
        EXPECT_EQ(eval("$seen.count(true)"), std::to_string(c.seen)) << c.name << ": " << eval("$seen");
        // The modifier is released in the end.
        EXPECT_EQ(eval("k = $args.inputs.keyboard; [k.key_held.control, k.key_held.shift, k.key_down.control]"), "[nil, nil, nil]")
            << c.name;
    }
}

// Many keys typed faster than the ticks: every press is seen, each key changes at most once a
// tick, and the waiting changes of many keys drain together, at most 64 a tick.
TEST_F(RubyInputs, AFloodOfKeysDrainsManyKeysATickAndLosesNothing)
{
    start();
    probe("args.inputs.keyboard.key_down.keycodes.keys");
    const int keys = 100, presses = 5;
    // The whole flood runs in a single eval, so all 100 * 5 * 2 = 1,000 changes arrive before the
    // next tick and have to be spread over later ones by the runtime.
    std::string flood = std::to_string(presses) + ".times { " +
                        std::to_string(keys) + ".times { |k| $loom.key_down_raw(1000 + k, 0); $loom.key_up_raw(1000 + k, 0) } }";
    eval(flood);
    int ticks = 0;
    // The limit of 200 ends the loop if the queue never empties; the bound on ticks at the end
    // then fails instead of the test hanging.
    while (ticks < 200 && eval("$loom.__input_changes__.waiting?") == "true") {
        steps(1);
        ticks++;
    }
    steps(2);
    EXPECT_EQ(eval("$seen.flatten.length"), std::to_string(keys * presses)) << "every press is seen";
    // The total of 500 could hide one key seen too often and another too seldom, so this groups by
    // key and demands five presses of each.
    EXPECT_EQ(eval("$seen.flatten.group_by { |k| k }.values.map(&:length).uniq"), "[" + std::to_string(presses) + "]");
    // Releases count towards the 64 as well, so a tick's presses can be fewer than 64 but not
    // more.
    EXPECT_EQ(eval("$seen.all? { |t| t.length <= 64 }"), "true");
    EXPECT_EQ(eval("$seen.each_cons(2).all? { |a, b| (a & b).empty? }"), "true") << "a key is up in the tick after its press";
    // 1,000 changes at 64 a tick: 16 ticks, plus the last releases.
    EXPECT_LE(ticks, 20);
}

TEST_F(RubyInputs, MouseButtonsControllerKeysAndReplaysTappedWithinATickAreSeenToo)
{
    start();
    // Controller keys give tick numbers like the keyboard's, while the mouse readers give point
    // objects or nil, so those are reduced to true or false.
    probe("c = args.inputs.controller_one; b = args.inputs.mouse.buttons.right; "
          "[c.key_down.a, c.key_held.a, c.key_up.a, !!b.click, !!b.held, !!b.up]");
    // The calls of the two devices are interleaved on purpose: each release must wait for its own
    // press, whatever else arrives in between.
    eval("$loom.controller_key_down 1, 15; $loom.mouse_button_pressed 3; $loom.controller_key_up 1, 15; $loom.mouse_button_up 3");
    steps(3);
    EXPECT_EQ(seen(), "[[0, nil, nil, true, true, false], [nil, nil, 1, false, false, true], [nil, nil, nil, false, false, false]]");

    // A replay holding a press and its release at the same tick plays them as live input is.
    write("tap.txt", "replay_version 2.1\nstopped_at 40\nseed 5\nrecorded_at 0\n"
                     "[:key_down_raw, 97, 0, 2, 1, 20]\n[:key_up_raw, 97, 0, 2, 2, 20]\n");
    // The probe gives nil in ticks without a change, and the check below drops those entries with
    // compact.
    probe("k = args.inputs.keyboard; [Kernel.tick_count, k.key_down.a, k.key_up.a] if k.key_down.a || k.key_up.a");
    ASSERT_EQ(eval("$loom.recording.start_replay 'tap.txt'"), "true");
    steps(35);
    // Ticks are taken relative to the first change, so the check rests on the release coming one
    // tick after the press and not on the tick at which the replay reaches them.
    std::string taps = eval("$seen.compact.map { |t, d, u| [t - $seen.compact[0][0], !!d, !!u] }");
    EXPECT_EQ(taps, "[[0, true, false], [1, false, true]]") << eval("$seen.compact");
}

TEST_F(RubyInputs, ShiftedCharactersPressAndReleaseWithTheirPlainKey)
{
    start();
    // The names are sorted because one physical key sets several of them, and the order in which
    // they are set is no part of what is tested.
    probe("k = args.inputs.keyboard; [k.key_down.truthy_keys.sort, k.key_held.truthy_keys.sort, k.key_up.truthy_keys.sort]");
    // These two keys make four names: :shift_left with its plain form :shift, and
    // :exclamation_point together with :one.
    eval("$loom.key_down_raw 1073742049, 1; $loom.key_down_raw 49, 1");
    steps(2);
    eval("$loom.key_up_raw 1073742049, 0");   // shift first: "!" goes with it, "1" stays
    steps(1);
    eval("$loom.key_up_raw 49, 0");
    steps(1);
    EXPECT_EQ(seen(),
              "[[[:exclamation_point, :one, :shift, :shift_left], [], []], "
              "[[], [:exclamation_point, :one, :shift, :shift_left], []], "
              "[[], [:one], [:exclamation_point, :shift, :shift_left]], "
              "[[], [], [:one]]]");

    // 1 first, then shift: releasing 1 while shift is still down releases "one" too.
    eval("$loom.key_down_raw 49, 0");
    steps(1);
    eval("$loom.key_down_raw 1073742049, 1");
    steps(1);
    // The release carries the shift mask, so both names of the key go up, :exclamation_point
    // included, although 1 was pressed before shift. Only the shift names stay held.
    eval("$loom.key_up_raw 49, 1");
    steps(1);
    EXPECT_EQ(eval("$seen.last"), "[[], [:shift, :shift_left], [:exclamation_point, :one]]");
}

TEST_F(RubyInputs, RepeatsRefreshKeyRepeatButNotKeyDown)
{
    start();
    // A press sets key_down and key_repeat together; the repeat then sets key_repeat alone, for
    // one tick, while key_held keeps the tick at which holding began.
    probe("k = args.inputs.keyboard; [k.key_down.a, k.key_held.a, k.key_repeat.a]");
    eval("$loom.key_down_raw 97, 0");
    steps(1);
    eval("$loom.key_down_raw 97, 0");   // SDL's repeat of a held key
    steps(2);
    EXPECT_EQ(seen(), "[[0, nil, 0], [nil, 1, 1], [nil, 1, nil]]");
}

TEST_F(RubyInputs, KeyboardReadersCombineArrowsWasdAndModifiers)
{
    start();
    // key_down.left means the left arrow, so it stays nil throughout, while k.left also accepts A
    // and reads 0 in the first tick. k.left_right stays at -1 because A is never released.
    probe("k = args.inputs.keyboard; [k.key_down.left, k.left, k.ctrl_s, k.left_right, k.up_down, "
          "args.inputs.left_right, k.key.down.sort]");
    eval("$loom.key_down_raw 97, 0; $loom.scancode_down_raw 4, 0");   // the physical A key
    steps(1);
    eval("$loom.key_down_raw 115, 0; $loom.scancode_down_raw 22, 0");   // S without control
    steps(1);
    // Control goes down in the step in which S comes up, so ctrl_s must stay nil here: it needs S
    // to go down while control is held, which happens in the next step with stamp 3.
    eval("$loom.key_down_raw 1073742048, 64; $loom.key_up_raw 115, 64; $loom.scancode_up_raw 22, 64");
    steps(1);
    eval("$loom.key_down_raw 115, 64");
    steps(1);
    EXPECT_EQ(seen(),
              "[[nil, 0, nil, -1, 0, -1, [:a, :a_scancode]], "
              "[nil, 1, nil, -1, -1, -1, [:s, :s_scancode]], "
              "[nil, 1, nil, -1, 0, -1, [:control, :control_left]], "
              "[nil, 1, 3, -1, 0, -1, [:s]]]");
}

TEST_F(RubyInputs, OppositeArrowsKeepThePreviousTicksDirectionAndDiagonalsAreUnitVectors)
{
    start();
    // The vector is scaled by 1000 and rounded to compare whole numbers: a diagonal has 0.7071 on
    // each axis, so 707. The && guards let the probe run when no direction is held and the vector
    // or angle is nil.
    probe("k = args.inputs.keyboard; v = k.directional_vector; "
          "[k.left_right, k.up_down, v && (v[:x] * 1000).round, v && (v[:y] * 1000).round, k.directional_angle && k.directional_angle.round]");
    eval("$loom.key_down_raw 1073741903, 0");   // right arrow
    steps(1);
    eval("$loom.key_down_raw 1073741904, 0");   // left arrow while right is held
    steps(1);
    // With right released, the left arrow that was held all along takes over: left and up give
    // (-707, 707), which is 135 degrees.
    eval("$loom.key_up_raw 1073741903, 0; $loom.key_down_raw 1073741906, 0");   // right up, up arrow down
    steps(2);
    EXPECT_EQ(seen(), "[[1, 0, 1000, 0, 0], [1, 0, 1000, 0, 0], [-1, 1, -707, 707, 135], [-1, 1, -707, 707, 135]]");
}

TEST_F(RubyInputs, MousePositionsArriveInGridCoordinates)
{
    start();
    // The host counts y from the top and the grid from the bottom, so 20 becomes 720 - 20 = 700.
    // Without a grab the relative values are the distance from the previous position, here 0, 0,
    // and not the 3 and 4 passed in. The buttons carry the position too, even when they aren't
    // pressed.
    EXPECT_EQ(eval("$loom.mouse_move_relative 100, 20, 3, 4; m = $args.inputs.mouse; "
                   "[m.x, m.y, m.previous_x, m.previous_y, m.relative_x, m.relative_y, m.buttons.right.x, m.buttons.right.y, $args.inputs.last_active]"),
              "[100.0, 700.0, 0, 0, 100.0, 700.0, 100.0, 700.0, :mouse]");
    EXPECT_EQ(eval("$loom.mouse_move_relative 110, 30, 10, 10; m = $args.inputs.mouse; [m.x, m.y, m.previous_x, m.previous_y, m.relative_x, m.relative_y]"),
              "[110.0, 690.0, 0, 0, 110.0, 690.0]")
        << "within one tick previous stays at the position of the end of the last tick";
    steps(1);
    // The grab mode is set straight on the instance variable. The step before it has made 110, 690
    // the previous position.
    EXPECT_EQ(eval("$loom.instance_variable_set(:@mouse_grab, 2); $loom.mouse_move_relative 120, 40, 5, 6; m = $args.inputs.mouse; "
                   "[m.previous_x, m.previous_y, m.relative_x, m.relative_y]"),
              "[110.0, 690.0, 5, -6]")
        << "relative mode keeps the host's deltas, y up";
    // With the origin in the centre the same host points shift by half the grid: 640 - 640 = 0 and
    // 360 - 0 = 360.
    EXPECT_EQ(eval("$args.grid.origin_center!; [$loom.untransform_mouse_x(640), $loom.untransform_mouse_y(0)]"), "[0, 360.0]");
}

TEST_F(RubyInputs, MouseClickHeldAndReleaseFollowTheTicks)
{
    start();
    // click and up last a single tick, held lasts as long as the button is down, and held_at still
    // reads 1 after the release, so held_at alone doesn't show that the button is down.
    probe("m = args.inputs.mouse; [Kernel.tick_count, m.click && m.click.created_at, m.held && m.held.created_at, m.held_at, "
          "m.up && m.up.created_at, !!m.buffered_click, m.button_left, m.left && m.left.x]");
    eval("$loom.mouse_move 50, 700; $loom.mouse_button_pressed 1");
    steps(3);
    eval("$loom.mouse_button_up 1");
    steps(2);
    EXPECT_EQ(seen(), "[[1, 0, 1, 1, nil, false, true, 50.0], [2, nil, 1, 1, nil, false, true, 50.0], "
                      "[3, nil, 1, 1, nil, false, true, 50.0], [4, nil, nil, 1, 3, true, false, nil], "
                      "[5, nil, nil, 1, nil, false, false, nil]]");
    // Mouse presses don't count as touches, so both finger readers stay nil.
    EXPECT_EQ(eval("[$args.inputs.finger_left, $args.inputs.finger_right]"), "[nil, nil]");

    // Pressed and released within one tick: the button is down for that tick and released in
    // the next, where it was released; a release that short after the press is a buffered click.
    probe("m = args.inputs.mouse; [Kernel.tick_count, m.click && m.click.x, m.button_left, m.up && m.up.x, !!m.buffered_click]");
    // The move between press and release must not leak into the press: click still reads x 50, and
    // the release a tick later reads 55.
    eval("$loom.mouse_button_pressed 1; $loom.mouse_move 55, 700; $loom.mouse_button_up 1");
    steps(2);
    EXPECT_EQ(seen(), "[[6, 50.0, true, nil, false], [7, nil, false, 55.0, true]]");
}

TEST_F(RubyInputs, AReleaseFarFromThePressIsNoBufferedClickAndALongDragIsBufferedHeld)
{
    start();
    // buffered_held stays nil while the button is merely held in place, turns up with x 130 once
    // the mouse has moved 30 away, and goes again with the release. That release is then no
    // buffered click.
    probe("m = args.inputs.mouse; [!!m.buffered_click, m.buffered_held && m.buffered_held.x]");
    eval("$loom.mouse_move 100, 100; $loom.mouse_button_pressed 1");
    steps(2);
    eval("$loom.mouse_move 130, 100");
    steps(1);
    eval("$loom.mouse_button_up 1");
    steps(1);
    EXPECT_EQ(seen(), "[[false, nil], [false, nil], [false, 130.0], [false, nil]]");
}

TEST_F(RubyInputs, SimulatedClicksPressAndReleaseOnLaterTicks)
{
    start();
    probe("m = args.inputs.mouse; [Kernel.tick_count, m.click && [m.click.x, m.click.y], m.up && [m.up.x, m.up.y]]");
    // Clicks are taken as arrays or as hashes, in grid coordinates: y 20 is read back as 20, not
    // turned over as a host position would be.
    eval("$loom.simulate_mouse_clicks [[10, 20], { x: 30, y: 40 }]");
    // Each click stays down for 7 ticks and the next starts 30 ticks after the release: 1, 8, 38,
    // 45. So 45 steps reach the last release exactly.
    steps(45);
    EXPECT_EQ(eval("$seen.select { |_, c, u| c || u }"),
              "[[1, [10, 20], nil], [8, nil, [10, 20]], [38, [30, 40], nil], [45, nil, [30, 40]]]");
}

TEST_F(RubyInputs, ControlRResetsTheGameAndWithShiftRequestsAReboot)
{
    start();
    steps(3);
    eval("$loom.key_down_raw 1073742048, 64; $loom.key_down_raw 114, 64");
    steps(2);
    EXPECT_EQ(eval("[Kernel.tick_count, $loom.reboot_requested]"), "[0, nil]") << "the game starts again at tick 0";
    // R has to come up first, otherwise the next call would be a repeat of a held key and not a
    // new press. Control stays down.
    eval("$loom.key_up_raw 114, 64");
    steps(1);
    // Mask 65 is 64 for control plus 1 for shift.
    eval("$loom.key_down_raw 1073742049, 65; $loom.key_down_raw 114, 65");
    steps(1);
    EXPECT_EQ(eval("$loom.reboot_requested"), "true");
}

TEST_F(RubyInputs, WheelEventsOfOneTickAddUp)
{
    start();
    // Both axes add up: 1 + 0.5 and 2 - 3.5. The zoom is the summed y times 25, so -1.5 gives
    // -37.5. inverted reads false although the second call passes true.
    EXPECT_EQ(eval("$loom.mouse_wheel 1, 2; $loom.mouse_wheel 0.5, -3.5, true; w = $args.inputs.mouse.wheel; "
                   "[w[:x], w[:y], w[:inverted], $args.inputs.pinch_zoom]"),
              "[1.5, -1.5, false, -37.5]");
    // The wheel and the zoom belong to one tick; without this reset a single turn of the wheel
    // would go on zooming.
    steps(1);
    EXPECT_EQ(eval("[$args.inputs.mouse.wheel, $args.inputs.pinch_zoom]"), "[nil, 0]");
}

TEST_F(RubyInputs, TouchesMoveTheMousePinchAndRenumberAfterTheLastFingerLifts)
{
    start();
    // The first finger also drives the mouse: it moves it to 100, 720 - 120 = 600 and presses the
    // left button. finger_one is the very object stored in touch, not a copy.
    EXPECT_EQ(eval("$loom.finger_down 1, 100, 120; i = $args.inputs; f = i.touch[1]; "
                   "[f.x, f.y, f.touch_order, i.finger_one.equal?(f), i.finger_left, i.mouse.x, i.mouse.y, !!i.mouse.click]"),
              "[100.0, 600.0, 0, true, {:x=>100.0, :y=>600.0, :w=>1, :h=>1}, 100.0, 600.0, true]");
    EXPECT_EQ(eval("$loom.finger_down 2, 200, 120; i = $args.inputs; "
                   "[i.touch[2].touch_order, i.finger_two.equal?(i.touch[2]), i.pinch_zoom, i.mouse_touch[:tracking_speed]]"),
              "[1, true, 0, 0.1]");
    // The fingers go from 100 apart to 150 apart, so the zoom is -50, and the wheel gets the same
    // movement at the scale of 25 to 1: -2.0.
    EXPECT_EQ(eval("$loom.finger_move 2, 250, 120; i = $args.inputs; [i.pinch_zoom, i.mouse.wheel[:y], i.touch[2].previous_x]"),
              "[-50.0, -2.0, 200.0]")
        << "fingers moving apart zoom out";
    EXPECT_EQ(eval("$loom.finger_move 9, 1, 1; $args.inputs.touch.keys"), "[1, 2]") << "an unknown finger changes nothing";
    // Lifting one finger of two leaves the other in place and doesn't renumber it: touch keeps
    // only key 2, and finger_one becomes nil instead of passing to that finger.
    EXPECT_EQ(eval("$loom.finger_up 1; i = $args.inputs; [i.touch.keys, i.finger_one, i.finger_left, i.multi_touch_finger_up_at, !!i.mouse.up]"),
              "[[2], nil, nil, 0, false]");
    // The mouse was pressed by the first finger in this same tick: its release waits a tick.
    EXPECT_EQ(eval("$loom.finger_up 2; i = $args.inputs; [i.touch, i.finger_two, !!i.mouse.up, i.mouse.button_left]"),
              "[{}, nil, false, true]");
    // The waiting release is carried out by this tick and is stamped 1, the tick in which it took
    // effect.
    steps(1);
    EXPECT_EQ(eval("m = $args.inputs.mouse; [m.button_left, m.buttons.left.up_at]"), "[false, 1]");
    EXPECT_EQ(eval("$loom.finger_down 3, 10, 10; $args.inputs.touch[3].touch_order"), "0");
}

TEST_F(RubyInputs, ControllerKeysMoveFromDownToHeldToUp)
{
    start();
    // A controller sends its own held reports. The first one moves the key from down to held with
    // stamp 1; the second leaves that stamp alone.
    probe("c = args.inputs.controller_one; [c.key_down.a, c.key_held.a, c.key_up.a, c.a, args.inputs.last_active]");
    eval("$loom.controller_key_down 1, 15");
    steps(1);
    eval("$loom.controller_key_held 1, 15");
    steps(1);
    eval("$loom.controller_key_held 1, 15");
    steps(1);
    eval("$loom.controller_key_up 1, 15");
    steps(1);
    EXPECT_EQ(seen(), "[[0, nil, nil, 0, :controller], [nil, 1, nil, 1, :controller], [nil, 1, nil, 1, :controller], "
                      "[nil, nil, 3, nil, :controller]]");

    EXPECT_EQ(eval("$loom.controller_key_down 2, 24; $loom.controller_key_held 2, 24; c = $args.inputs.controller_two; "
                   "[c.key_down.directional_up, c.key_held.up_dpad, c.up_dpad, c.up]"),
              "[4, nil, 4, nil]")
        << "a held report in the tick of the press keeps it a press; the D-pad alone is not the combined up";
    // A key number without a mapping raises and isn't ignored, so the host has to send known
    // numbers only.
    EXPECT_EQ(eval("$loom.controller_key_down 1, 99"), "KeyError: Key not found: 99");
    // Only the start of the message is compared, because more text follows it.
    EXPECT_NE(eval("$loom.controller_key_event 1, 15, :key_sideways").find(
                  "RuntimeError:   * ERROR:\n  Layout#set_key failed for player_num: 1, raw_key: 15, event: key_sideways.\n\n"),
              std::string::npos);
}

TEST_F(RubyInputs, ControllerNamesDecideAcceptAndCancelAndConnectionsAreTracked)
{
    start();
    struct Case {
        const char *name;
        const char *expected;
    } cases[] = {
        {"Nintendo Switch Pro Controller", "[0, nil]"},   // accept is EAST (b)
        {"Xbox Controller", "[nil, 0]"},
    };
    for (const Case &c : cases) {
        // clear removes the press left by the row before. The same button b is then accept under
        // one name and cancel under the other, so the meaning of a press follows the name given on
        // connecting.
        EXPECT_EQ(eval(std::string("$loom.controller_three_connected '") + c.name +
                       "'; c = $args.inputs.controller_three; c.clear; c.activate_down :b; [c.accept, c.cancel]"),
                  c.expected)
            << c.name;
    }
    // last_active is set to :controller first, so that the fall back to :keyboard on disconnecting
    // can be seen. The name is kept, and only connected tells that the controller is gone.
    EXPECT_EQ(eval("c = $args.inputs.controller_three; $args.inputs.last_active = :controller; $loom.controller_three_disconnected; "
                   "[c.connected, c.name, $args.inputs.last_active]"),
              "[false, \"Xbox Controller\", :keyboard]");
}

TEST_F(RubyInputs, SticksHonourTheDeadZoneAndPointUpwardsOnY)
{
    start();
    // The rows build on each other, as both axes keep their values from row to row, so their order
    // matters. The share is the raw value over 32768, rounded to two places: 20000 gives 0.61. Y
    // is turned over, so -32768 reads as 32768, and 3600 or -3000 fall in the dead zone and read
    // 0.
    struct Case {
        const char *call;
        const char *expected;
    } cases[] = {
        {"left_analog_x_player_1 3600", "[0, 0.0, 0, 0]"},
        {"left_analog_x_player_1 16384", "[16384, 0.5, 0, 0]"},
        {"left_analog_y_player_1 -32768", "[16384, 0.5, 32768, 1.0]"},
        {"left_analog_y_player_1 20000", "[16384, 0.5, -20000, -0.61]"},
        {"left_analog_x_player_1 -3000", "[0, 0.0, -20000, -0.61]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(eval(std::string("$loom.") + c.call +
                       "; c = $args.inputs.controller_one; [c.left_analog_x_raw, c.left_analog_x_perc, c.left_analog_y_raw, c.left_analog_y_perc]"),
                  c.expected)
            << c.call;
    }
    // The raw value is overwritten behind the runtime's back; sending 20000 again, the last y it
    // was given, leaves the 7 in place.
    EXPECT_EQ(eval("c = $args.inputs.controller_one; c.left_analog_y_raw = 7; $loom.left_analog_y_player_1 20000; c.left_analog_y_raw"), "7")
        << "an unchanged value is not applied again";
    EXPECT_EQ(eval("$loom.right_analog_x_player_2 5000; c = $args.inputs.controller_two; "
                   "[c.active, c.right_analog_active?, c.right_analog_active?(threshold_raw: 20000), "
                   "c.right_analog_active?(threshold_perc: 0.5), c.right_analog_angle.round, c.directional_vector_right_analog]"),
              "[true, true, true, false, 0, {:x=>1.0, :y=>0.0}]");
}

TEST_F(RubyInputs, CombinedInputsFallBackFromKeyboardToControllerOne)
{
    start();
    // The two ticks show which source wins. With only the controller, left_right is -1 while
    // left_right_arrow, which reads the keyboard, is 0. Once the right arrow is down, left_right
    // turns to 1, although the controller still holds left and i.left still reads it. The stick's
    // y shows in up_down_perc but not in directional_vector.
    probe("i = args.inputs; [i.left, i.key_down.left, i.key_held.left, i.left_right, i.left_right_perc, i.up_down_perc, "
          "i.left_right_arrow, i.directional_vector]");
    eval("$loom.controller_key_down 1, 3; $loom.left_analog_y_player_1 -16384");
    steps(1);
    eval("$loom.controller_key_held 1, 3; $loom.key_down_raw 1073741903, 0");   // right arrow while the stick holds left
    steps(1);
    EXPECT_EQ(seen(), "[[0, 0, nil, -1, -1, 0.5, 0, {:x=>-1, :y=>0}], [1, nil, 1, 1, 1, 0.5, 1, {:x=>1, :y=>0}]]");
    EXPECT_EQ(eval("$loom.mouse_move 10, 710; $loom.mouse_button_pressed 1; $args.inputs.click"), "{:x=>10.0, :y=>10.0, :w=>0, :h=>0}");
}

TEST_F(RubyInputs, ReplayIgnoresLiveInputExceptTheKeysThatStopIt)
{
    start();
    // The recording method is replaced by one that collects its arguments, and the replay flag is
    // set directly, so the guard is tested without a replay file.
    eval("$hist = []; class Loom::Runtime; def record_input_history(*a); $hist << a; end; end; "
         "$loom.recording.instance_variable_set(:@is_replaying, true)");
    // Calls without a source count as live: during a replay they change nothing and aren't
    // recorded either.
    EXPECT_EQ(eval("$loom.key_down_raw 97, 0; $loom.scancode_down_raw 4, 0; $loom.mouse_button_pressed 1; "
                   "$loom.controller_key_down 1, 15; $loom.left_analog_x_player_1 30000; i = $args.inputs; "
                   "[i.keyboard.key_down.a, i.keyboard.key_down.a_scancode, i.mouse.click, i.controller_one.key_down.a, "
                   "i.controller_one.left_analog_x_raw, $hist]"),
              "[nil, nil, nil, nil, 0, []]");
    // The same calls marked :replay pass the guard and reach the inputs as live ones would.
    EXPECT_EQ(eval("$loom.key_down_raw 97, 0, :replay; $loom.scancode_down_raw 4, 0, :replay; $loom.key_down_player_three 15, :replay; "
                   "i = $args.inputs; [i.keyboard.key_down.a, i.keyboard.key_down.a_scancode, i.controller_three.key_down.a]"),
              "[0, 0, 0]");
    // ctrl+r (left control only) gets through: it stops the replay, which resets the game.
    EXPECT_EQ(eval("$loom.key_down_raw 114, 64; [$args.inputs.keyboard.key_down.r.nil?, $loom.recording.is_replaying?]"), "[false, false]");
    // The flag has to be set again, because ctrl+r has just ended the replay.
    eval("$loom.recording.instance_variable_set(:@is_replaying, true)");
    // Control alone doesn't open the guard: ctrl+s is dropped like other live input.
    EXPECT_EQ(eval("$loom.key_down_raw 115, 64; $args.inputs.keyboard.key_down.s"), "nil");
    // Four entries remain: the three calls marked :replay and the ctrl+r that got through. Neither
    // the blocked calls nor ctrl+s appear.
    EXPECT_EQ(eval("$hist.map(&:first)"), "[:key_down_raw, :scancode_down_raw, :key_down_player_three, :key_down_raw]");
    // The key left of 1 on a German layout: no key code SDL knows, the backtick's scancode. It
    // stops the replay by its scancode, and the console opens as it does for a live press.
    EXPECT_EQ(eval("$loom.key_down_raw 1073741824, 0; $loom.recording.is_replaying?"), "true");
    EXPECT_EQ(eval("$loom.scancode_down_raw 53, 0; [$loom.recording.is_replaying?, $loom.console.visible?]"), "[false, true]");
}

TEST_F(RubyInputs, InputsAreRecordedWithTheRawHostValues)
{
    start();
    // Both recording methods are replaced, since events go through one or the other; :three marks
    // those that came through the second.
    eval("$hist = []; class Loom::Runtime; def record_input_history(*a); $hist << a; end; "
         "def record_input_history_3_params(*a); $hist << [:three, *a]; end; end");
    eval("$loom.controller_key_down 3, 15; $loom.mouse_move_relative 5, 6, 1, 1; $loom.finger_down 7, 8, 9; "
         "$loom.mouse_wheel 1, 2; $loom.left_analog_x_player_4 9000; $loom.left_analog_x_player_4 9000");
    // Positions are recorded as the host sent them, 5, 6 and not turned over, so a replay can send
    // them through the same mapping. The finger also records the mouse move and press it causes,
    // and the second identical stick value adds no entry.
    EXPECT_EQ(eval("$hist"),
              "[[:key_down_player_three, 15, 0, 1, false], [:mouse_move, 5, 6, 2, false], [:three, :finger_down, 7, 8, 9], "
              "[:mouse_move, 8.0, 9.0, 2, false], [:mouse_button_pressed, 1, 0, 1, false], [:three, :mouse_wheel, 1, 2, false], "
              "[:left_analog_x_player_4, 9000, 0, 1, false]]");
}

TEST_F(RubyInputs, DirectionalMixinRequiresTheDirectionalApi)
{
    start();
    // The check runs at the moment of the include, so the methods have to be defined before it;
    // this class lacks only key_held.
    std::string error = eval("class NoHeld; def up; end; def down; end; def left; end; def right; end; def key_down; end; end; "
                             "NoHeld.include Loom::DirectionalInputHelperMethods");
    EXPECT_NE(error.find("RuntimeError: * ERROR\nThe Loom::DirectionalKeys module should only be included in objects that respond "
                         "to the following api hierarchy:\n\n- (up|down|left|right)\n- key_held.(up|down|left|right)\n"
                         "- key_down.(up|down|left|right)\n\nNoHeld does not respond to all of these methods (here is the diagnostics):\n"
                         "- up: true\n- down: true\n- left: true\n- right: true\n- key_held: false\n- key_down: true\n\n"
                         "Please implement the methods that returned false inthe list above.\n"),
              std::string::npos)
        << error;
    // Methods that return nil are enough to pass the check, as it asks only whether they exist. Up
    // and right both set give 1 and 1, 45 degrees, and 0.707 on each axis.
    EXPECT_EQ(eval("class Pad; def up; 1; end; def down; end; def left; end; def right; 1; end; def key_down; end; def key_held; end; "
                   "include Loom::DirectionalInputHelperMethods; end; p = Pad.new; "
                   "[p.left_right, p.up_down, p.directional_angle.round, (p.directional_vector[:x] * 1000).round]"),
              "[1, 1, 45, 707]");
}

TEST_F(RubyInputs, ReadingTextWithoutTextInputWarnsOnceAndStartsIt)
{
    start();
    logs();
    // The first read turns text input on and still returns an empty list, so no caller gets nil.
    EXPECT_EQ(eval("[$args.inputs.text, $args.inputs.text, $loom.text_input_enabled]"), "[[], [], true]");
    std::string log = logs();
    size_t first = log.find("You must call QM.start_text_input");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("You must call QM.start_text_input", first + 1), std::string::npos) << "warned once";
    // dup stores a snapshot, so later changes to the list can't alter an entry already taken.
    probe("args.inputs.text.dup");
    eval("$loom.textinput 'h'; $loom.textinput 'é'");
    steps(2);
    // Text of one tick arrives in typing order and is gone in the next.
    EXPECT_EQ(seen(), "[[\"h\", \"é\"], []]");
}

TEST_F(RubyInputs, WindowSizeChangesSetTheGridEdgesAndOffsets)
{
    start();
    EXPECT_EQ(eval("$loom.windowevent_size_changed 1280, 720, 1400, 720, 2800, 1440, 120, 0, 1.0, 100, 2.0, 1.0, 60, "
         "{ aspect_mode: 1, aspect_size: 720, aspect_ratio_w: 16, aspect_ratio_h: 9 }"), "nil");
    // At scale 2 the offset of 120 pixels is 60 in grid units, so the visible area runs from -60
    // to 1400 - 60 = 1340, around a grid that still spans 0 to 1280. The pixel sizes are the
    // grid's times 2.
    EXPECT_EQ(eval("g = $args.grid; [g.w, g.h, g.w_px, g.h_px, g.allscreen_w, g.allscreen_h, g.allscreen_offset_x, "
                   "g.allscreen_left, g.allscreen_right, g.left, g.right, g.top, g.right_px, g.render_origin_x, g.render_origin_y, "
                   "g.allscreen_w_pt, g.texture_scale, $args.events[:resize_occurred]]"),
              "[1280, 720, 2560, 1440, 1400, 720, 60, -60, 1340, 0, 1280, 720, 2560, 0, 720, 1400, 1.0, false]")
        << "no resize event before the first tick";
    steps(1);
    eval("$args.grid.origin_center!; $loom.windowevent_size_changed 1280, 720, 1280, 720, 1280, 720, 0, 0, 1.0, 100, 1.0, 1.0, 60, {}");
    // The centred origin survives the resize: the edges become half the size on either side, 640
    // and 360, and the render origin moves to the centre.
    EXPECT_EQ(eval("g = $args.grid; [g.left, g.right, g.bottom, g.top, g.allscreen_left, g.render_origin_x, g.render_origin_y, "
                   "$args.events[:resize_occurred]]"),
              "[-640, 640, -360, 360, -640, 640, 360, true]");
}

TEST_F(RubyInputs, HostEventBatchesReachArgsInputs)
{
    start();
    // The context is filled by hand for a window of the same size as the grid at scale 1, so
    // positions pass through without scaling or offset.
    render_context *ctx = new render_context();
    ctx->event_queue = threadstreamqueue_create();
    ctx->window_id = 7;
    ctx->logical_w = 1280;
    ctx->logical_h = 720;
    ctx->native_w = 1280;
    ctx->native_h = 720;
    ctx->render_scale = 1;
    ctx->mouse = mouse_mapping{1280, 720, 0, 0, 1, 1};
    ctx->a11y_event_type = EVENT_USER;

    // The events start zeroed, so fields not set below, such as the key's modifiers and the
    // position in the button event, are 0.
    std::vector<SDL_Event> events(3);
    events[0].type = SDL_KEYDOWN;
    events[0].key.state = SDL_PRESSED;
    events[0].key.keysym.sym = SDLK_d;
    events[0].key.keysym.scancode = SDL_SCANCODE_D;
    events[1].type = SDL_MOUSEMOTION;
    events[1].motion.x = 300;
    events[1].motion.y = 100;
    events[2].type = SDL_MOUSEBUTTONDOWN;
    events[2].button.button = SDL_BUTTON_RIGHT;
    events[2].button.state = SDL_PRESSED;
    ThreadStream *batch = threadstream_allocate();
    // A batch is an 8-byte count followed by packed records of EVENT_RECORD_SIZE bytes each; the
    // room is reserved up front because packing writes straight into the buffer.
    ASSERT_TRUE(threadstream_reserve(batch, 8 + EVENT_RECORD_SIZE * events.size()));
    int64_t count = 0;
    // Writing starts after the count, which is filled in at the end once the records have been
    // packed.
    batch->write_pos = 8;
    for (const SDL_Event &e : events) {
        ASSERT_TRUE(event_record_pack(&e, batch->data + batch->write_pos));
        batch->write_pos += EVENT_RECORD_SIZE;
        count++;
    }
    SDL_memcpy(batch->data, &count, 8);
    threadstreamqueue_putitem(ctx->event_queue, batch);

    probe("i = args.inputs; [i.keyboard.key_down.d, i.keyboard.key_down.d_scancode, i.keyboard.right, i.mouse.x, i.mouse.y, "
          "i.mouse.right && i.mouse.right.x, i.mouse.button_right, args.events[:raw].length]");
    // The events are taken from the queue before the step, so they are in place when the tick
    // runs, as with the direct host calls in the other cases.
    events_process(ctx, &current_game);
    steps(1);
    // The right button reads x 300 although its own event has no position: it takes the one from
    // the move before it, so the order in the batch matters. On this path y 100 becomes 619, one
    // less than 720 - 100. D also counts as right.
    EXPECT_EQ(seen(), "[[0, 0, 0, 300.0, 619.0, 300.0, true, 3]]");

    // The queue was created here and its reference is given back by hand, while ctx still holds
    // the pointer to it.
    threadstreamqueue_unref(ctx->event_queue);
    delete ctx;
}

} // namespace
