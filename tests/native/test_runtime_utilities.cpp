// The runtime's utility modules in the real runtime: platform names and tags, window commands,
// the framerate estimate and warning, speed changes, sprite resets, the timing graph, the nil
// punning switches and the File helpers.
#include <gtest/gtest.h>

#include <string>

#include "runtime_fixture.h"
#include "host/cvar.h"
#include "host/metadata.h"

namespace {

// Drives the runtime's helpers from outside: each test boots a small game, evaluates Ruby in its
// VM and compares the printed result, the log text or the recorded native calls. State set by one
// eval stays for the next within a test, so the order of the steps matters. Reading the logs also
// empties them, which is why a bare logs() call comes before many of the checks. Calls to draw
// natives show up in $rec.calls once record_draw_calls has run, and tests clear that list between
// phases.
class RuntimeUtilities : public RuntimeFixture {
protected:
    void SetUp() override
    {
        RuntimeFixture::SetUp();
        // Registered before any boot, so tests can force game_metadata values either before or
        // after the game starts. A fatal failure here makes GoogleTest skip the test body.
        ASSERT_TRUE(register_metadata_cvars());
    }

    void boot_game(const std::string &main_rb = "def tick args; end\n") { boot(main_rb); }

    static bool has(const std::string &text, const std::string &needle) { return text.find(needle) != std::string::npos; }

    static size_t count(const std::string &text, const std::string &needle)
    {
        size_t n = 0;
        // Moves on by one character after a match, so overlapping matches count too: "aa" is found
        // twice in "aaa".
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
        return n;
    }
};

TEST_F(RuntimeUtilities, PlatformNamesAndTags)
{
    boot_game();
    struct Case {
        const char *platform;
        const char *query;
        bool expected;
    } cases[] = {
        {"Mac OS X", ":desktop", true},     {"Mac OS X", ":mac", true},       {"Mac OS X", "\"Windows\"", true},
        {"Mac OS X", ":linux", false},      {"Linux", ":desktop", true},      {"Linux", "\"nix\"", true},
        {"Linux", ":linux", true},          {"Linux", ":macos", false},       {"Linux", ":steam", false},
        {"Steam Deck", ":steam_tenfoot", true}, {"Steam Deck", ":desktop", false}, {"iOS", ":touch", true},
        {"iOS", ":locked_down", true},      {"Android", ":mobile", true},     {"Emscripten", ":web", true},
        {"Emscripten", ":touch", false},    {"Nintendo Switch 2", ":console", true}, {"PlayStation 5", ":switch", false},
    };
    // All rows run in one VM, and each sets the platform before it asks. The query is pasted in as
    // Ruby source, which lets the table mix symbols with quoted names.
    for (const Case &c : cases) {
        std::string code = std::string("$loom.platform = \"") + c.platform + "\"; $loom.platform?(" + c.query + ")";
        EXPECT_EQ(eval(code), c.expected ? "true" : "false") << code;
    }
    // The last row's platform is still set, and the reader gives back the full name, not a tag.
    EXPECT_EQ(eval("$loom.platform"), "\"PlayStation 5\"");
}

TEST_F(RuntimeUtilities, SteamReleaseAndTouchAddTagsWhenSet)
{
    boot_game();
    EXPECT_EQ(eval("$loom.platform = 'Linux'; $loom.platform?(:steam_desktop)"), "false");
    // The release flag alone brings the general and desktop tags, here also in the spelling
    // without an underscore, but not the tenfoot one.
    EXPECT_EQ(eval("$loom.is_steam_release = true; [$loom.platform?(:steam), $loom.platform?(:steamdesktop),"
                   " $loom.platform?(:steam_tenfoot)]"),
              "[true, true, false]");
    EXPECT_EQ(eval("$loom.instance_variable_set(:@is_steam_tenfoot, true); $loom.is_steam_release = true;"
                   " $loom.platform?(:steam_tenfoot)"),
              "true");
    // The tenfoot variable is still true at this point, so clearing the release flag is enough to
    // drop :steam.
    EXPECT_EQ(eval("$loom.is_steam_release = false; $loom.platform?(:steam)"), "false");
    // The same platform answers false to :touch in the table above; enabling touch input is what
    // changes the answer.
    EXPECT_EQ(eval("$args.inputs.touch_enabled = true; $loom.platform = 'Emscripten'; $loom.platform?(:touch)"), "true");
}

TEST_F(RuntimeUtilities, UnknownPlatformNamesAreRefusedAndUnknownTagsExplained)
{
    boot_game();
    // A Ruby error comes back from eval as text, class name first, so the test can inspect it like
    // any other result.
    std::string error = eval("$loom.platform = 'BeOS'");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(error.rfind("RuntimeError: ", 0), 0u) << error;
    EXPECT_TRUE(has(error, "$loom.platform = \"Linux\"")) << error;
    EXPECT_TRUE(has(error, "$loom.platform = \"Nintendo Switch 2\"")) << error;
    EXPECT_TRUE(has(error, "is_steam_release")) << error;
    // The refused assignment must leave the earlier platform in place.
    EXPECT_EQ(eval("$loom.platform"), "\"Linux\"");

    logs();
    // The same unknown tag is asked twice because the hint may be logged only once, while both
    // calls still answer false.
    EXPECT_EQ(eval("[$loom.platform?(:linx), $loom.platform?(:linx)]"), "[false, false]");
    std::string log = logs();
    EXPECT_EQ(count(log, "~platform?(:linx)~ is never true"), 1u) << log;
    EXPECT_TRUE(has(log, ":linux")) << log;
    EXPECT_TRUE(has(log, "\"Steam Deck\"")) << log;
    // Known tags of other platforms answer false without a word.
    eval("$loom.platform?(:ios); $loom.platform?(:steam_desktop)");
    EXPECT_FALSE(has(logs(), "is never true"));
}

TEST_F(RuntimeUtilities, WindowCapabilitiesFollowThePlatform)
{
    boot_game();
    struct Case {
        const char *platform;
        const char *expected;  // [resize, move, close, change orientation]
    } cases[] = {
        {"Mac OS X", "[true, true, true, true]"},    {"Linux", "[true, true, true, true]"},
        {"Steam Deck", "[false, false, true, false]"}, {"Emscripten", "[true, false, false, false]"},
        {"iOS", "[false, false, false, false]"},     {"Android", "[false, false, true, false]"},
        {"Nintendo Switch", "[false, false, false, true]"},
    };
    for (const Case &c : cases) {
        std::string code = std::string("$loom.platform = \"") + c.platform +
                           "\"; [$loom.can_resize_window?, $loom.can_move_window?, $loom.can_close_window?,"
                           " $loom.can_change_orientation?]";
        EXPECT_EQ(eval(code), c.expected) << c.platform;
    }
    // iOS answers false to an orientation change in the table; with this metadata value forced,
    // the same question gives true.
    cvar_force_set("game_metadata.orientation_both", "true");
    EXPECT_EQ(eval("$loom.platform = 'iOS'; $loom.can_change_orientation?"), "true");
}

TEST_F(RuntimeUtilities, WindowCommandsForwardOnlyWhereAllowed)
{
    boot_game();
    record_draw_calls();
    // Several calls are changed on the way: a nil title becomes an empty string, and the scale
    // gains the values 16 and 9. The two set_orientation calls yield one toggle, since asking for
    // the orientation already in force forwards nothing.
    eval("$loom.set_window_title nil; $loom.set_window_title 'Moss'; $loom.set_window_scale 2;"
         " $loom.set_window_size 640, 360; $loom.set_window_position 10, 20; $loom.maximize_window;"
         " $loom.move_window_to_next_display; $loom.raise_window; $loom.set_scale_quality 1;"
         " $loom.set_orientation :landscape; $loom.set_orientation :portrait");
    EXPECT_RUBY("$rec.calls",
                "[[:set_window_title, ''], [:set_window_title, 'Moss'], [:set_window_scale, 2, 16, 9],"
                " [:set_window_size, 640, 360], [:set_window_position, 10, 20], [:maximize_window],"
                " [:move_window_to_next_display], [:raise_window], [:set_scale_quality, 1], [:toggle_orientation]]");
    // The list is cleared first, so an empty result means that none of these calls got through.
    // The window calls are tried on iOS, and raise_window with @production set as well.
    eval("$rec.calls.clear; $loom.platform = 'iOS'; $loom.maximize_window; $loom.move_window_to_next_display;"
         " $loom.toggle_orientation; $loom.instance_variable_set(:@production, true); $loom.raise_window");
    EXPECT_EQ(eval("$rec.calls"), "[]");
}

TEST_F(RuntimeUtilities, FullscreenTogglesOnceAndRestoresTheMouseGrab)
{
    boot_game();
    record_draw_calls();
    // The grab mode is seeded with 2 so that the restored value can be recognised: each switch
    // sends 0 first and then 2 again. The second fullscreen call finds the window already
    // fullscreen and sends nothing.
    eval("$loom.instance_variable_set(:@mouse_grab, 2)\n"
         "$loom.set_window_fullscreen; $loom.set_window_fullscreen true");
    EXPECT_RUBY("[$rec.calls, $loom.window_fullscreen?]",
                "[[[:toggle_fullscreen, true], [:set_mouse_grab, 0], [:set_mouse_grab, 2]], true]");
    // Leaving fullscreen repeats the release and restore of the grab, now with false passed to the
    // native.
    eval("$rec.calls.clear; $loom.toggle_window_fullscreen");
    EXPECT_RUBY("[$rec.calls, $loom.window_fullscreen?]",
                "[[[:toggle_fullscreen, false], [:set_mouse_grab, 0], [:set_mouse_grab, 2]], false]");
}

TEST_F(RuntimeUtilities, HdSettingsNeedHdMode)
{
    boot_game();
    record_draw_calls();
    logs();
    // Letterbox starts as true, so the later check shows that neither the toggle nor the setter
    // changed it without HD mode.
    eval("$grid.letterbox = true; $loom.set_hd_max_scale 200; $loom.toggle_hd_letterbox; $loom.set_hd_letterbox false");
    EXPECT_EQ(eval("[$rec.calls, $grid.letterbox]"), "[[], true]");
    EXPECT_TRUE(has(logs(), "* INFO - ~set_hd_max_scale~ ignored.\nHD Mode is not enabled."));

    cvar_force_set("game_metadata.hd", "true");
    // The first set_hd_letterbox false flips the setting with a toggle; the second finds it
    // already false, so only one toggle is recorded.
    eval("$loom.set_hd_max_scale 200; $loom.set_hd_letterbox false; $loom.set_hd_letterbox false");
    EXPECT_RUBY("[$rec.calls, $grid.letterbox]", "[[[:set_hd_max_scale, 200], [:toggle_hd_letterbox]], false]");
    eval("$rec.calls.clear; $loom.toggle_hd_letterbox");
    EXPECT_RUBY("[$rec.calls, $grid.letterbox]", "[[[:toggle_hd_letterbox]], true]");
}

TEST_F(RuntimeUtilities, FramerateEstimateFromWholeSecondSamples)
{
    boot_game();
    struct Case {
        const char *sum;
        int count;
        int expected;
    } cases[] = {
        {"nil", 10, 60}, {"0", 10, 60}, {"1", 70, 60}, {"1", 50, 50}, {"10", 200, 20}, {"3", 10, 3},
    };
    // The estimate is count divided by sum, in whole numbers and capped at 60: 200 over 10 gives
    // 20, 10 over 3 gives 3, and 70 over 1 gives 60. A nil or zero sum also gives 60, which avoids
    // a division by zero.
    for (const Case &c : cases) {
        std::string code = std::string("$loom.instance_variable_set(:@framerate_sum, ") + c.sum +
                           "); $loom.instance_variable_set(:@framerate_count, " + std::to_string(c.count) +
                           "); $loom.current_framerate";
        EXPECT_EQ(eval(code), std::to_string(c.expected)) << code;
    }
    // Pausing starts the estimate over.
    eval("$loom.pause!; $loom.check_framerate");
    // The restarted values are the same as the table's second row, sum 0 and count 10, so the
    // estimate reads 60 until new samples arrive.
    EXPECT_EQ(eval("[$loom.instance_variable_get(:@framerate_sum), $loom.instance_variable_get(:@framerate_count),"
                   " $loom.current_framerate]"),
              "[0, 10, 60]");
}

TEST_F(RuntimeUtilities, FramerateWarningShowsOnceThenWaits)
{
    boot_game();
    // A slow game: 20 fps measured over more than 120 ticks, well after boot and reload.
    const char *slow = "Kernel.tick_count = 500; Kernel.global_tick_count = 5000\n"
                       "$loom.instance_variable_set(:@framerate_sum, 10)\n"
                       "$loom.instance_variable_set(:@framerate_count, 200)\n"
                       "$loom.instance_variable_set(:@framerate_last_time, Time.now.to_i)\n"
                       "$loom.check_framerate";
    logs();
    // 200 frames over 10 seconds is 20 fps, below the limit of 30, and the tick counts are set by
    // hand so the test need not run that long.
    eval(slow);
    std::string log = logs();
    EXPECT_EQ(count(log, "* WARNING: Framerate below 30fps for over 120 frames."), 1u) << log;
    EXPECT_TRUE(has(log, "* WARNING: The average FPS was 20.\n- $loom.get_framerate_diagnostics")) << log;
    // The warning also leaves a snapshot of collection lengths behind; the number here changes if
    // the set of measured collections does.
    EXPECT_RUBY("$loom.instance_variable_get(:@framerate_collection_lengths).keys.length", "14");

    // Still slow, but only 100 global ticks after the warning, so it is not repeated yet.
    eval("Kernel.global_tick_count = 5100; $loom.check_framerate");
    EXPECT_FALSE(has(logs(), "Framerate below 30fps"));

    // Disabled, or with the console open, it stays quiet.
    eval("$loom.disable_framerate_warning!");
    EXPECT_TRUE(has(logs(), "Framerate warning disabled. To re-enable, call ~$loom.enable_framerate_warning!~"));
    eval("Kernel.global_tick_count = 9000; $loom.check_framerate");
    EXPECT_FALSE(has(logs(), "Framerate below 30fps"));
    // The warning is enabled again in the same eval, which leaves the open console as the reason
    // for the silence.
    eval("$loom.enable_framerate_warning!; $loom.console.show; Kernel.global_tick_count = 12000; $loom.check_framerate");
    EXPECT_FALSE(has(logs(), "Framerate below 30fps"));
    // With the warning enabled and the console hidden, it returns 10000 ticks after the first one,
    // so the quiet steps before were not a lasting stop.
    eval("$loom.console.hide; Kernel.global_tick_count = 15000; $loom.check_framerate");
    EXPECT_TRUE(has(logs(), "Framerate below 30fps"));
}

TEST_F(RuntimeUtilities, FramerateDiagnosticsTextAndPrimitives)
{
    boot_game();
    std::string text = eval("$loom.get_framerate_diagnostics");
    EXPECT_TRUE(has(text, "framerate_diagnostics_primitives")) << text;
    EXPECT_TRUE(has(text, "./docs/oss/quill")) << text;
    EXPECT_TRUE(has(text, "args.outputs.static_debug: 0")) << text;
    // The first primitive is the backing panel, whose top edge is 648 + 72 = 720. The slice from 1
    // skips it and leaves four text lines, starting at 715 and going down by 15.
    EXPECT_RUBY("p = $loom.framerate_diagnostics_primitives; [p.length, p[0].slice(:x, :y, :w, :h, :a, :path),"
                " p.map { |q| q[:y] }[1..-1], p[2][:text], p[1][:size_enum]]",
                "[5, {x: 0.0, y: 648, w: 500, h: 72, a: 128, path: :solid}, [715, 700, 685, 670], 'FPS: 60.00', -2]");
    // A request logs the diagnostics after the next tick when the keyboard has focus.
    logs();
    eval("$args.inputs.keyboard.has_focus = true; $loom.framerate_diagnostics");
    steps(1);
    std::string log = logs();
    EXPECT_TRUE(has(log, "================================")) << log;
    EXPECT_TRUE(has(log, "Framerate diagnostics")) << log;
    // The request is used up by the first tick, so another tick logs nothing more.
    steps(1);
    EXPECT_FALSE(has(logs(), "Framerate diagnostics"));
}

TEST_F(RuntimeUtilities, ThermalStateIsCheckedOnlyOnIosEvery600Ticks)
{
    boot_game();
    // Replaces the native on this one object, so the state is always 'serious' whatever machine
    // runs the test.
    eval("def ($loom.ffi_misc).get_thermal_state; 'serious'; end");
    logs();
    // 600 is a due tick, but the platform is not iOS yet, so nothing is announced.
    eval("Kernel.global_tick_count = 600; $loom.check_thermal_state");
    EXPECT_EQ(eval("$loom.notification_message"), "nil");
    // Now the platform fits but 601 is not a multiple of 600, so the check is still skipped.
    eval("$loom.platform = 'iOS'; Kernel.global_tick_count = 601; $loom.check_thermal_state");
    EXPECT_EQ(eval("$loom.notification_message"), "nil");
    // Both conditions hold at 1200. The second call in the same tick must not announce again,
    // which the count of one log line proves.
    eval("Kernel.global_tick_count = 1200; $loom.check_thermal_state; $loom.check_thermal_state");
    EXPECT_EQ(eval("$loom.notification_message"), "\"* IMPORTANT: Thermal state for device is [serious]!\"");
    EXPECT_EQ(count(logs(), "The device is running hot."), 1u);
}

TEST_F(RuntimeUtilities, SlowMotionAndSpeedUpAnnounceTheirFactor)
{
    boot_game();
    logs();
    // The announced rate is 60 divided by the factor, so 2 gives 30 fps and 4, further down, gives
    // 15.
    eval("$loom.slowmo! 2");
    EXPECT_TRUE(has(logs(), "Simulation loop slowed down to 30 fps. ~args.loom.slowmo! 2~"));
    // Repeating the factor already in force is not announced again.
    eval("$loom.slowmo! 2");
    EXPECT_FALSE(has(logs(), "slowed down"));
    // A factor of 0 is raised to 1, normal speed, so it never becomes a divisor.
    eval("$loom.slowmo! 0");
    EXPECT_TRUE(has(logs(), "~def tick args~ SlowMo factor has been set to normal speed."));
    EXPECT_EQ(eval("$loom.instance_variable_get(:@slowmo_factor)"), "1");
    // With false as second argument the change is logged but not shown as a notification, so the
    // message checked below is still the one from slowmo! 2.
    eval("$loom.slowdown! 4, false");
    EXPECT_TRUE(has(logs(), "slowed down to 15 fps"));
    EXPECT_EQ(eval("$loom.notification_message"), "\"Simulation loop slowed down to 30 fps. ~args.loom.slowmo! 2~\"");
    // The fraction is cut off, not rounded: 3.7 becomes 3.
    eval("$loom.speedup! 3.7");
    EXPECT_TRUE(has(logs(), "Simulation loop sped up by 3x. ~args.loom.speedup! 3~"));
    // A negative factor ends up as 1, and nothing is announced.
    eval("$loom.speedup!(-5)");
    EXPECT_FALSE(has(logs(), "sped up"));
    EXPECT_EQ(eval("$loom.instance_variable_get(:@speedup_factor)"), "1");
}

TEST_F(RuntimeUtilities, ResetSpritesUnloadsEveryPngBelowTheFolder)
{
    // Created out of order, so the sorted result below does not come from the order of writing.
    // The text file tests the extension filter, and the art folder lies outside the default
    // directory.
    write("sprites/b.png", "x");
    write("sprites/a.png", "x");
    write("sprites/notes.txt", "x");
    write("sprites/sub/c.png", "x");
    write("sprites/sub/deeper/d.png", "x");
    write("art/e.png", "x");
    boot_game();
    record_draw_calls();
    // Nothing before the first global tick.
    EXPECT_EQ(eval("$loom.reset_sprites; $rec.calls"), "[]");
    steps(3);
    // The remaining steps need a global tick past zero, so the test stops here if the boot
    // sequence takes more steps.
    ASSERT_EQ(eval("Kernel.global_tick_count"), "1");
    logs();
    eval("$loom.reset_sprites log: false");
    // Names are sorted within a folder, and a folder's own files come before those of its
    // subfolders.
    EXPECT_RUBY("$rec.calls",
                "[[:unload_sprite, 'sprites/a.png'], [:unload_sprite, 'sprites/b.png'],"
                " [:unload_sprite, 'sprites/sub/c.png'], [:unload_sprite, 'sprites/sub/deeper/d.png']]");
    EXPECT_FALSE(has(logs(), "Resetting sprites"));

    eval("$rec.calls.clear; $loom.reset_sprites");
    std::string log = logs();
    // One more asterisk is written for each level of depth, so the log reads as a nested outline.
    EXPECT_TRUE(has(log, "* Resetting sprites in directory =sprites=")) << log;
    EXPECT_TRUE(has(log, "** Resetting sprites in directory =sprites/sub=")) << log;
    EXPECT_TRUE(has(log, "*** Resetting sprites in directory =sprites/sub/deeper=")) << log;
    EXPECT_TRUE(has(log, "  - sprites/sub/c.png")) << log;
    EXPECT_EQ(eval("$rec.calls.length"), "4");

    eval("$rec.calls.clear; $loom.reset_sprites directory: 'art', suppress_logging: true");
    EXPECT_RUBY("$rec.calls", "[[:unload_sprite, 'art/e.png']]");
    EXPECT_FALSE(has(logs(), "Resetting sprites"));

    // The metadata may name another folder; a missing one is skipped.
    cvar_force_set("game_metadata.sprites_directory", "art");
    // The first call takes its folder from the metadata. The second names a folder that does not
    // exist, so the single unload recorded must come from the first.
    eval("$rec.calls.clear; $loom.reset_sprites log: false; $loom.reset_sprites directory: 'missing'");
    EXPECT_RUBY("$rec.calls", "[[:unload_sprite, 'art/e.png']]");
}

TEST_F(RuntimeUtilities, CaptureTimingsRecordsPerCategoryAndDrawsTheGraph)
{
    boot_game("def tick args\n"
              "  ($ticks ||= []) << Kernel.tick_count\n"
              "  $result = args.loom.capture_timings(category: 'work') { 41 + 1 }\n"
              "  args.loom.capture_timings(category: :other, color: {r: 1, g: 2, b: 3}) { } if Kernel.tick_count < 2\n"
              "end\n");
    steps(4);
    // Four steps give three ticks, since the first step after boot runs no game tick. The call
    // returns its block's value, so it can wrap an expression in place.
    EXPECT_EQ(eval("[$result, $ticks]"), "[42, [0, 1, 2]]");
    // Categories keep the type they were given, string or symbol, and one without a colour gets a
    // default. :other stopped recording after tick 1 but its data is still there.
    EXPECT_RUBY("d = $loom.capture_timings_data; [d.keys, d[:other][:color], d['work'][:color],"
                " d['work'][:entries].map { |e| e[:at] }, d['work'][:entries][0][:ms_elapsed].class]",
                "[['work', :other], {r: 1, g: 2, b: 3}, {r: 70, g: 62, b: 78}, [0, 1, 2], Float]");
    EXPECT_RUBY("$args.outputs.debug.map { |p| p.slice(:x, :y, :w, :h, :path) }",
                "[{x: 280, y: 0, w: 720, h: 720, path: :__timing_prefab__}]");
    EXPECT_EQ(eval("$args.render_targets.key?('__timing_prefab__')"), "true");

    // At most 241 entries per category, the oldest dropped first.
    EXPECT_RUBY("300.times { |i| Kernel.tick_count = 10 + i; $loom.capture_timings(category: :many) { } }\n"
                "e = $loom.capture_timings_data[:many][:entries]; [e.length, e[0][:at]]",
                "[241, 69]");
    // A tick that captures nothing clears the graph's data; a production build only runs the block.
    eval("$loom.tick_capture_timings_before; $loom.tick_capture_timings_after");
    EXPECT_EQ(eval("$loom.capture_timings_data"), "{}");
    // The block's value 7 still comes back in production, so game code behaves the same with
    // timing left in.
    EXPECT_EQ(eval("$loom.instance_variable_set(:@production, true); [$loom.capture_timings(category: :p) { 7 },"
                   " $loom.capture_timings_data]"),
              "[7, {}]");
}

TEST_F(RuntimeUtilities, NilPunningSwitchesAreRefusedInsideTheTick)
{
    // The rescue inside the tick turns the refusal into a message the test can read, and the tick
    // goes on. The last line reads through a missing entity, which gives nil only while nil
    // punning is on.
    boot_game("def tick args\n"
              "  if Kernel.tick_count == 1\n"
              "    $error = begin; args.loom.disable_nil_punning!; rescue => e; e.message; end\n"
              "  end\n"
              "  $x = args.state.player.x\n"
              "end\n");
    steps(3);
    // The expected text begins with a quote because eval returns the printed form of the string.
    EXPECT_EQ(eval("$error").rfind("\"* ERROR: Can't call disable_nil_punning inside tick.", 0), 0u) << eval("$error");
    EXPECT_EQ(eval("[$nil_punning_disabled, $x]"), "[false, nil]");
    // The same call is accepted here, since eval runs it outside the game's tick.
    eval("$loom.disable_nil_punning!");
    EXPECT_EQ(eval("[$nil_punning_disabled, nil.respond_to?(:serialize)]"), "[true, true]");
    // state.missing is nil, and with punning off an assignment on nil raises instead of passing
    // quietly.
    EXPECT_TRUE(has(eval("$args.state.missing.x = 1"), ":x= method missing"));
    eval("$loom.enable_nil_punning!");
    EXPECT_EQ(eval("[$nil_punning_disabled, $args.state.missing.x]"), "[false, nil]");

    logs();
    // The second call finds tracing already on and logs nothing.
    eval("$loom.trace_nil_punning!; $loom.trace_nil_punning!");
    EXPECT_EQ(count(logs(), "* INFO: trace_nil_punning! enabled"), 1u);
    EXPECT_EQ(eval("$loom.untrace_nil_punning!; $nil_punning_trace_enabled"), "false");
}

TEST_F(RuntimeUtilities, FileHelpersGoThroughTheGameFolder)
{
    boot_game();
    EXPECT_EQ(eval("File.write('data/notes.txt', 'moss'); File.append('data/notes.txt', '-loom');"
                   " File.read('data/notes.txt')"),
              "\"moss-loom\"");
    // Reading the file from the host side shows that the text reached the game folder on disk.
    EXPECT_EQ(read("data/notes.txt"), "moss-loom");
    // A missing file reads as nil here, where plain Ruby would raise.
    EXPECT_EQ(eval("File.read('data/none.txt')"), "nil");
    // Names that leave the game folder are refused.
    EXPECT_EQ(eval("File.write('../escape.txt', 'x')"), "false");
    // The false result alone would not prove that nothing was written outside.
    EXPECT_FALSE(exists("../escape.txt"));
}

TEST_F(RuntimeUtilities, GameFolderUrlAndVersions)
{
    cvar_force_set("game_metadata.version", "1.2");
    boot_game();
    // The space in the argument is escaped as %20, while the folder path is expected exactly as it
    // stands.
    EXPECT_EQ(eval("$loom.get_game_dir_url 'my saves'"), std::string("\"file://") + dir + "/my%20saves\"");
    // The first number is the runtime's own version, written out here, so it has to change along
    // with the runtime; the second is the metadata value forced above.
    EXPECT_EQ(eval("[$loom.version, $loom.game_version]"), "[\"7.25\", \"1.2\"]");
}

}  // namespace

// This test stands outside the unnamed namespace but can still use the fixture, because its names
// are visible in the rest of the file.
TEST_F(RuntimeUtilities, TweetcartDrawsItsSceneOrItsPixelsToTheScreen)
{
    boot("TICK do |args|\n  bg! 10, 20, 30\n  sld! 1, 2\n  sld! 3, 4, 5, 6, [9, 8, 7]\n  pixels! if tc >= 3\n  color 8\nend\n");
    steps(3);
    // With two arguments sld! fills in a size of 1 by 1 and a red of 255; with five, the colour
    // array supplies red 9.
    EXPECT_EQ(eval("$args.outputs[:scene].sprites.map { |s| [s[:x], s[:y], s[:w], s[:h], s[:r]] }"),
              "[[1, 2, 1, 1, 255], [3, 4, 5, 6, 9]]");
    EXPECT_EQ(eval("[$args.outputs[:scene].background_color, $args.state.tweet_scene[:path], pal.length]"),
              "[[10, 20, 30, 255], :scene, 32]");
    // The first three steps end before tc reaches 3, so the scene was drawn; three more take it
    // past that point and pixels! switches the render method.
    steps(3);
    EXPECT_EQ(eval("$args.state.tweetcart_state[:render_method]"), ":pixels");
    // Palette colour 8 is (251, 242, 54): packed as ABGR with full alpha.
    EXPECT_EQ(eval("p = $args.pixel_array(:pixels); [p.width, p.height, p.pixels.length, p.pixels[0] == 0xFF36F2FB]"),
              "[160, 90, 14400, true]");
    // Six arguments fit no accepted form, so the call raises and the rescue hands its message back
    // as the result.
    EXPECT_EQ(eval("begin; sld!(1, 2, 3, 4, 5, 6); rescue => e; e.message; end"),
              "\"I don't know how to render [1, 2, 3, 4, 5, 6] with reasonable defaults.\"");
}

TEST_F(RuntimeUtilities, CursorGrabUrlAndTextInputCommandsReachTheDrawNatives)
{
    boot("def tick args; end");
    record_draw_calls();
    // The printed nil is the last call's value, which also shows that no call in the chain raised
    // an error.
    EXPECT_EQ(eval("$loom.hide_cursor; $loom.hide_cursor; $loom.show_cursor; $loom.show_cursor;"
         " $loom.set_mouse_grab 1; $loom.set_mouse_grab 1; $loom.set_mouse_grab 2;"
         " $loom.set_system_cursor :hand; $loom.set_cursor 'sprites/c.png';"
         " $loom.open_url 'https://example.com'; $loom.mailto(email: 'a@b.c', subject: 'Hi', body: 'x');"
         " $loom.start_text_input; $loom.stop_text_input; $loom.simulate_render_targets_reset"),
              "nil");
    // Repeated cursor and grab calls are recorded once, because only changes are forwarded.
    // set_cursor gains the offsets 0, 0, the :hand symbol arrives as a string, and mailto goes out
    // through openurl as a built address.
    EXPECT_RUBY("$rec.calls",
                "[[:toggle_cursor, false], [:toggle_cursor, true], [:set_mouse_grab, 1], [:set_mouse_grab, 2],"
                " [:set_system_cursor, 'hand'], [:set_cursor, 'sprites/c.png', 0, 0], [:openurl, 'https://example.com'],"
                " [:openurl, 'mailto:a@b.c?subject=Hi&body=x'], [:start_text_input], [:stop_text_input],"
                " [:simulate_render_targets_reset]]");
    // While the console is open the cursor stays shown, and closing it hides the cursor again.
    eval("$rec.calls.clear; $loom.hide_cursor; $loom.console.show; $loom.hide_cursor; $loom.console.hide");
    // In order: hiding sends false, opening the console sends true, the hide requested while it is
    // open sends true again, and closing it sends false.
    EXPECT_RUBY("$rec.calls.select { |c| c[0] == :toggle_cursor }",
                "[[:toggle_cursor, false], [:toggle_cursor, true], [:toggle_cursor, true], [:toggle_cursor, false]]");
    EXPECT_RUBY("$loom.cursor_shown?", "false");
}
