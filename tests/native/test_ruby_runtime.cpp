// The engine's Ruby runtime booted for real (game_boot without a window) over a temporary game
// folder, ticked through Loom::Runtime#__sdl_tick__ and inspected from Ruby.
#include <gtest/gtest.h>

#include <SDL.h>
#include <physfs.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime_fixture.h"
#include "host/cvar.h"
#include "host/game.h"
#include "host/log.h"
#include "host/symbols.h"
#include "natives/ffi.h"
#include "platform/platform.h"

namespace {

// TEST_F uses the class name as the suite name, so this empty subclass puts the tests under
// RubyRuntime while the fixture does the work.
class RubyRuntime : public RuntimeFixture {};

// The methods mix those that take args with those that take none, so a wrong argument count would
// raise instead of adding an entry. boot and reset record the class of what they were given, and
// start and tick record the tick number they saw.
const char *call_recorder_game = R"(
$calls = []
def boot args;   $calls << [:boot, args.class.name]; end
def start;       $calls << [:start, Kernel.tick_count]; end
def tick;        $calls << [:tick, Kernel.tick_count]; end
def reset args;  $calls << [:reset, args.class.name]; end
def did_reset;   $calls << [:did_reset]; end
def shutdown args; $calls << [:shutdown]; end
)";

TEST_F(RubyRuntime, HostStepsTickTheGameAtMostEvery16Milliseconds)
{
    // boot has already made the first host step by the time it returns, which is why $n is still
    // nil: main.rb has not been loaded. With steps(n) the same order holds: one step loads, the
    // second runs tick 0, the third runs tick 1.
    boot("$n = 0\ndef tick args\n  $n += 1\nend\n");
    EXPECT_EQ(eval("$n"), "nil") << "the first host step only starts the clock";
    step_at(ms + 16);   // loads app/main.rb and boots; the user tick starts on the next step
    EXPECT_EQ(eval("$n"), "0");
    EXPECT_EQ(eval("$loom.load_status"), ":ready");
    step_at(ms + 16);
    EXPECT_EQ(eval("[$n, Kernel.tick_count, $args.state.tick_count]"), "[1, 0, 0]");
    step_at(ms + 15);   // too early: counted, not ticked
    // If this early step adds one, the expected 2 means that one rejected step was already on the
    // counter before it.
    EXPECT_EQ(eval("[$n, $loom.__sdl_tick_too_early_count__]"), "[1, 2]");
    // The rejected step must not move the reference time. 15 + 1 makes 16 ms since the accepted
    // step; measured from the rejected one it would be 1 ms, and $n would stay at 1.
    step_at(ms + 1);    // 16 ms after the last accepted step
    EXPECT_EQ(eval("$n"), "2");
    steps(3);
    // $n counts ticks from one and the engine numbers them from zero, so after five ticks the last
    // one was number 4.
    EXPECT_EQ(eval("[$n, $loom.__tick_count__, $loom.__global_tick_count__]"), "[5, 4, 4]");
}

TEST_F(RubyRuntime, CallbacksFollowTheirArityAndStartRunsOnceBeforeTheFirstTick)
{
    boot(call_recorder_game);
    steps(3);
    EXPECT_EQ(eval("$calls"), "[[:boot, \"Loom::Args\"], [:start, 0], [:tick, 0], [:tick, 1]]");

    // Called between ticks and past tick 0, reset runs both callbacks before it returns; no host
    // step comes between the call and the check.
    eval("$calls.clear; $loom.reset");
    EXPECT_EQ(eval("$calls"), "[[:reset, \"Loom::Args\"], [:did_reset]]");
    steps(1);
    EXPECT_EQ(eval("[$calls.last, Kernel.tick_count]"), "[[:tick, 0], 0]") << "reset brings the game back to tick 0";

    eval("$calls.clear; $loom.quit");
    EXPECT_EQ(eval("$calls"), "[[:shutdown]]");
}

TEST_F(RubyRuntime, ResetIsIgnoredAtTickZeroAndResetNextTickWaitsForTheNextTick)
{
    boot(call_recorder_game);
    // One step loads and one runs tick 0, so the count is still 0 and reset has nothing to undo:
    // it returns without calling the game's callbacks.
    steps(2);   // tick 0 has run
    eval("$calls.clear; $loom.reset");
    EXPECT_EQ(eval("$calls"), "[]");
    steps(2);
    eval("$calls.clear; $loom.reset_next_tick");
    EXPECT_EQ(eval("$calls"), "[]");
    steps(1);
    // The step that carries out the postponed reset does not call the game's tick, so no :tick
    // entry follows :did_reset. The count rests at -1 until the next step, whose tick is then
    // number 0.
    EXPECT_EQ(eval("[$calls, Kernel.tick_count]"), "[[[:reset, \"Loom::Args\"], [:did_reset]], -1]");
    steps(1);
    EXPECT_EQ(eval("$calls.last"), "[:tick, 0]");
}

TEST_F(RubyRuntime, AnExceptionInTickIsReportedAndPausesTheGame)
{
    // $n is raised before the exception and boom_here runs only when it equals 2. The failing tick
    // therefore still counts, and the game can go on after unpause! without raising again.
    boot("$n = 0\ndef tick args\n  $n += 1\n  boom_here if $n == 2\nend\ndef boom_here\n  raise 'kaboom'\nend\n");
    steps(2);
    // logs() returns what was logged since the last call, so calling it here and dropping the
    // result leaves only the failing step's output for the checks below.
    logs();
    steps(1);   // raises inside the game's tick
    std::string log = logs();
    EXPECT_NE(log.find("* EXCEPTION: kaboom"), std::string::npos) << log;
    EXPECT_NE(log.find("** Backtrace:"), std::string::npos) << log;
    EXPECT_NE(log.find("app/main.rb:"), std::string::npos) << "the backtrace names the game file: " << log;
    // inside_tick? must be false again even though the tick was left through an exception; the
    // pause and the open console are how the player meets the error.
    EXPECT_EQ(eval("[$loom.paused?, $loom.inside_tick?, $loom.console.visible?]"), "[true, false, true]");
    EXPECT_EQ(eval("$loom.console.current_command == \"Loom.reset seed: #{$loom.seed}\""), "true");
    EXPECT_NE(read("errors/last.txt").find("kaboom"), std::string::npos);
    EXPECT_TRUE(exists("errors/readme.txt"));
    EXPECT_NE(read("logs/exceptions/current.txt").find("Game State:"), std::string::npos);
    EXPECT_TRUE(exists("logs/exceptions/game_state_1.txt"));

    steps(3);
    EXPECT_EQ(eval("$n"), "2") << "a paused game is not ticked";
    eval("$loom.unpause!");
    steps(1);
    EXPECT_EQ(eval("$n"), "3");
}

TEST_F(RubyRuntime, BacktracesListTheGamesFramesFirstAndEngineFramesByTheirPathInTheEngine)
{
    boot("def helper args\n  args.outptus\nend\ndef tick args\n  helper args if Kernel.tick_count == 1\nend\n");
    steps(3);
    std::string log = logs();
    // The innermost frame is the engine's own, in quill/object.rb where the missing method is
    // raised. It is still listed after the game's frames, so that the reader sees their own code
    // first.
    size_t game = log.find("** Backtrace:\n*** app/main.rb:2:in helper\n*** app/main.rb:5:in tick\n** Engine frames:\n"
                           "*** quill/object.rb:");
    EXPECT_NE(game, std::string::npos) << log;
    EXPECT_NE(log.find("\n*** quill/runtime/tick.rb:"), std::string::npos) << log;
    // The engine's sources must appear by their short path, not with the folder they were built
    // from.
    EXPECT_EQ(log.find(LOOM_SOURCE_DIR), std::string::npos) << log;
    // Without a game frame the engine's frames are the backtrace.
    std::string engine_only = eval("begin; $args.outptus; rescue => e; e.__backtrace_to_org__.lines.first(2).join; end");
    // rfind with position 0 can match only at the start, so this is a starts-with test. eval
    // returns the inspected string, hence the opening quote and the escaped line break in the
    // expected text.
    EXPECT_EQ(engine_only.rfind("\"** Backtrace:\\n*** quill/object.rb:", 0), 0u) << engine_only;
}

// Deep recursion leaves thousands of identical frames: the report gives a repeated block once
// with how many more times it came, in the log and in errors/last.txt alike.
TEST_F(RubyRuntime, AStackOverflowsRepeatedFramesAreFoldedInTheReport)
{
    // $mode is nil at first, so the opening tick recurses into neither pair. down has no end and
    // fails by stack depth. ping and pong pass the count back and forth until ping gets 3002,
    // which leaves about three thousand alternating frames.
    boot("def down n\n  down n + 1\nend\n"
         "def ping n; n > 3000 ? raise('deep') : pong(n + 1); end\ndef pong n; ping n + 1; end\n"
         "def tick args\n  down 0 if $mode == :down\n  ping 0 if $mode == :ping\nend\n");
    steps(2);
    logs();
    eval("$mode = :down");
    steps(1);   // stack level too deep in down
    std::string log = logs();
    size_t at = log.find("** Backtrace:\n*** app/main.rb:2:in down\n*** ... the line above repeated ");
    ASSERT_NE(at, std::string::npos) << log.substr(0, 2000);
    // The tick frame must come directly after the fold line, which shows that the whole run of
    // equal frames went into one fold and that the outer caller is not lost with them.
    EXPECT_NE(log.find(" more times\n*** app/main.rb:7:in tick\n", at), std::string::npos) << log.substr(at, 400);
    EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 60) << "a few lines, not one per frame";
    std::string report = read("errors/last.txt");
    EXPECT_NE(report.find("*** ... the line above repeated "), std::string::npos) << report.substr(0, 400);
    EXPECT_LT(report.size(), 4000u);
    // Two methods calling each other fold as a block of two (the interpreter keeps the first
    // stack overflow's backtrace for later ones, so this one raises at a depth instead).
    eval("$mode = :ping; $loom.unpause!");
    // The overflow above paused the game, so without the unpause! just before this step ping would
    // not run and the log would be empty of it.
    steps(1);
    log = logs();
    EXPECT_NE(log.find("*** ... the 2 lines above repeated "), std::string::npos) << log.substr(0, 2000);

    struct fold_case {
        const char *lines;   // a Ruby Array literal
        const char *folded;
    };
    // A block is folded from its third copy on: it is printed once, then the number of further
    // copies, so 2556 lines give 1 + 2,555. In "x a b a b a b a" the pair comes three times and
    // the odd "a" at the end stays. Nine lines repeated three times are left as they are, so there
    // is a limit to the length of block that is looked for.
    const fold_case cases[] = {
        {"%w[a b c]", "[\"a\", \"b\", \"c\"]"},
        {"%w[a a b]", "[\"a\", \"a\", \"b\"]"},   // twice is not folded
        {"%w[a a a b]", "[\"a\", \"... the line above repeated 2 more times\", \"b\"]"},
        {"%w[x a b a b a b a]", "[\"x\", \"a\", \"b\", \"... the 2 lines above repeated 2 more times\", \"a\"]"},
        {"['a'] * 2556", "[\"a\", \"... the line above repeated 2,555 more times\"]"},
        {"%w[a b] * 1000 + %w[c]", "[\"a\", \"b\", \"... the 2 lines above repeated 999 more times\", \"c\"]"},
        {"%w[a b c d e f g h i] * 3", "[\"a\", \"b\", \"c\", \"d\", \"e\", \"f\", \"g\", \"h\", \"i\", \"a\", \"b\", \"c\", \"d\", "
                                   "\"e\", \"f\", \"g\", \"h\", \"i\", \"a\", \"b\", \"c\", \"d\", \"e\", \"f\", \"g\", \"h\", \"i\"]"},
        {"[]", "[]"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(std::string("Exception.__fold_repeats__(") + c.lines + ")"), c.folded) << c.lines;
}

// Some editors start a file with the UTF-8 byte-order mark; it is not code.
TEST_F(RubyRuntime, AByteOrderMarkBeforeTheCodeIsSkipped)
{
    // These three bytes are put before main.rb, a required file and a broken file, so both ways of
    // loading and the error path meet them.
    const std::string bom = "\xEF\xBB\xBF";
    write("app/lib/marked.rb", bom + "def marked_value; 7; end\n");
    write("app/lib/marked_bad.rb", bom + "def broken(\n");
    boot(bom + "require 'app/lib/marked.rb'\ndef tick args\n  $v = marked_value\nend\n");
    steps(2);
    EXPECT_EQ(eval("[$v, $loom.load_status]"), "[7, :ready]") << logs();
    // A real syntax error in such a file is still reported where it is.
    std::string message = eval("begin; require 'app/lib/marked_bad.rb'; nil; rescue Exception => e; e.message; end");
    EXPECT_NE(message.find("app/lib/marked_bad.rb:2:"), std::string::npos) << message;
}

TEST_F(RubyRuntime, MissingTickMethodRaisesTheHelpfulErrorOnce)
{
    boot("$loaded = true\n");
    steps(2);
    std::string log = logs();
    EXPECT_NE(log.find("I didn't find a tick method."), std::string::npos) << log;
    // $loaded shows that main.rb itself ran to its end. The console opens no prepared command
    // here, unlike after an exception inside tick, where it offers a reset with the seed.
    EXPECT_EQ(eval("[$loaded, $loom.paused?, $loom.console.current_command]"), "[true, true, nil]");
}

TEST_F(RubyRuntime, MainRbFailuresAreRaisedOnceAndAFixedFileIsReloaded)
{
    boot("def tick args\n  $ran = true\nend\nend\n");
    steps(1);
    std::string log = logs();
    EXPECT_NE(log.find("app/main.rb:4:"), std::string::npos) << "the file and the parser's line are reported: " << log;
    EXPECT_EQ(eval("$loom.load_status"), ":main_rb_load_error_shown");
    steps(3);
    EXPECT_EQ(logs().find("app/main.rb:4:"), std::string::npos) << "the failure is raised only once";

    write("app/main.rb", "def tick args\n  $ran = true\nend\n");
    // The reload goes by the file's modification time. A rewrite within the same second could look
    // unchanged, so the time is moved forward after the write, not before it.
    touch_later("app/main.rb", 5);
    // Steps are at least 16 ms apart, so seventy of them cover 1120 ms or more and pass at least
    // one poll.
    steps(70);   // the poll runs about once a second
    EXPECT_EQ(eval("[$ran, $loom.load_status, $loom.paused?]"), "[true, :ready, false]");
}

TEST_F(RubyRuntime, MainRbThatRaisesWhileLoadingIsLoadedAgainOnceFixed)
{
    // The code parses but raises on its first line, before tick is defined. It must end in the
    // same status as a syntax error, because that status is what the later reload starts from.
    boot("undefined_helper_call\ndef tick args\n  $ran = true\nend\n");
    steps(1);
    EXPECT_NE(logs().find("* ERROR: Exception while requiring app/main.rb."), std::string::npos);
    EXPECT_EQ(eval("$loom.load_status"), ":main_rb_load_error_shown");
    write("app/main.rb", "def tick args\n  $ran = true\nend\n");
    touch_later("app/main.rb", 5);
    steps(70);
    EXPECT_EQ(eval("[$ran, $loom.load_status]"), "[true, :ready]");
}

TEST_F(RubyRuntime, WithoutMainRbTheStepReportsItOnce)
{
    boot("");
    steps(2);
    EXPECT_NE(logs().find("app/main.rb not found."), std::string::npos);
    EXPECT_EQ(eval("$loom.load_status"), ":main_rb_load_error_shown");
}

TEST_F(RubyRuntime, AMainRbThatIsAFolderIsReportedAndLoadedOnceItIsAFile)
{
    // The folder has to be in place before boot, since the first step after it already tries to
    // load main.rb.
    ASSERT_EQ(mkdir(path("app").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("app/main.rb").c_str(), 0700), 0);
    boot("");
    steps(2);
    std::string log = logs();
    EXPECT_NE(log.find("app/main.rb is a folder, not a Ruby file."), std::string::npos) << log;
    // A folder must not pass for a file with no code in it; if it did, loading would seem to
    // succeed and the second step would complain about the missing tick.
    EXPECT_EQ(log.find("I didn't find a tick method."), std::string::npos) << log;
    EXPECT_EQ(eval("$loom.load_status"), ":main_rb_load_error_shown");
    // The folder has to go first, because a file cannot be created under a name that a folder
    // holds.
    ASSERT_EQ(rmdir(path("app/main.rb").c_str()), 0);
    write("app/main.rb", "def tick args\n  $ran = true\nend\n");
    touch_later("app/main.rb", 5);
    steps(70);
    EXPECT_EQ(eval("[$ran, $loom.load_status]"), "[true, :ready]");
}

TEST_F(RubyRuntime, RequireLoadsOtherFilesAndReportsMissingOnes)
{
    write("app/lib/helper.rb", "require_relative 'leaf'\ndef helper_value\n  leaf_value * 2\nend\n");
    write("app/lib/leaf.rb", "def leaf_value\n  21\nend\n");
    boot("require 'app/lib/helper.rb'\ndef tick args\n  $v = helper_value\nend\n");
    steps(2);
    EXPECT_EQ(eval("$v"), "42");
    // leaf was required relative to helper.rb and without an extension, yet it is recorded by its
    // path from the game folder, the same form that a plain require gives.
    EXPECT_EQ(eval("$loom.required_files.sort"), "[\"app/lib/helper.rb\", \"app/lib/leaf.rb\", \"app/main.rb\"]");

    std::string missing = eval("begin; require 'app/nope'; rescue Exception => e; [e.class.name, e.message.lines.first]; end");
    EXPECT_EQ(missing, "[\"Loom::Runtime::LoadError\", \"* ERROR: Exception while requiring app/nope.\\n\"]");
}

TEST_F(RubyRuntime, SyntaxErrorsNameTheFileTheyAreIn)
{
    // Through require, through require_relative, and through the hot reload of a changed file.
    const char *broken = "def helper\n  x = {\n  if\nend\n";
    write("app/lib/broken.rb", broken);
    write("app/lib/fine.rb", "def fine_value; 1; end\n");
    // fine.rb is loaded while it is still correct, so that the engine knows it as a required file
    // and notices when it is broken later.
    boot("require 'app/lib/fine.rb'\ndef tick args\n  $ticks = (Kernel.tick_count || 0)\nend\n");
    steps(2);
    logs();
    struct {
        const char *code;
        const char *file;
    } cases[] = {
        {"require 'app/lib/broken.rb'", "app/lib/broken.rb"},
        {"$loom.require_relative 'lib/broken.rb'", "app/lib/broken.rb"},
    };
    // Both cases load the same broken file. The second still gets an error message and not nil, so
    // a failed load is not remembered as done.
    for (const auto &c : cases) {
        std::string message = eval(std::string("begin; ") + c.code + "; nil; rescue Exception => e; e.message; end");
        EXPECT_NE(message.find(std::string(c.file) + ":4:3: syntax error, unexpected keyword_end"), std::string::npos)
            << c.code << ": " << message;
        EXPECT_EQ(message.find("line 4:"), std::string::npos) << message;
    }

    write("app/lib/fine.rb", broken);
    touch_later("app/lib/fine.rb", 5);
    steps(70);
    std::string log = logs();
    EXPECT_NE(log.find("app/lib/fine.rb:4:3: syntax error"), std::string::npos) << log;
}

TEST_F(RubyRuntime, PutsAndLoggingReachTheEngineLog)
{
    boot("def tick args\n  puts 'from puts'\n  log_info 'from log_info'\n  $loom.log_warn 'a warning', 'Render'\nend\n");
    steps(2);
    std::string log = logs();
    // A host log line is a number, a subsystem and the text, parted by bars. puts arrives as 2
    // under Game, while log_warn arrives as 3 under the subsystem passed as its second argument.
    EXPECT_NE(log.find("2|Game|from puts\n"), std::string::npos) << log;
    EXPECT_NE(log.find("|Game|* INFO: from log_info\n"), std::string::npos) << log;
    EXPECT_NE(log.find("3|Render|a warning\n"), std::string::npos) << log;
    EXPECT_NE(read("logs/puts.log").find("from puts\n"), std::string::npos);
    EXPECT_NE(read("logs/all.log").find("* INFO: from log_info"), std::string::npos);

    eval("$loom.log_level = :off; log 'quiet'");
    log = logs();
    EXPECT_EQ(log.find("|quiet"), std::string::npos) << "log_level :off keeps developer messages out of the host log";
    // The level limits what goes to the host, not what goes to the file, so the message can still
    // be found afterwards.
    EXPECT_NE(read("logs/all.log").find("quiet"), std::string::npos);

    // A NUL in a message would cut the text: it is removed before it reaches the host.
    eval("$loom.log_info \"a\\0b\"");
    // log_level is still :off here: a direct $loom.log_info reaches the host all the same, unlike
    // the top-level log above.
    EXPECT_NE(logs().find("|ab\n"), std::string::npos);
}

TEST_F(RubyRuntime, StateIsNilPunnedAndStrictAboutBangAndQuestionNames)
{
    boot("def tick args\n  $x = args.state.player.x\n  args.state.enemy.hp = 5\nend\n");
    steps(2);
    // Reading x of a player that was never set gives nil instead of an error, and writing hp
    // creates the enemy on the way.
    EXPECT_EQ(eval("[$x, $state.enemy.hp]"), "[nil, 5]");
    EXPECT_EQ(eval("$state.foo!"), "RuntimeError: * ERROR: :foo! method missing on ~Loom::OpenEntity~.");
    EXPECT_EQ(eval("$state.foo?"), "RuntimeError: * ERROR: :foo? method missing on ~Loom::OpenEntity~.");
    EXPECT_EQ(eval("$state.player = nil; nil.zork").rfind("RuntimeError: * ERROR: :zork method missing on ~NilClass~.", 0), 0u)
        << "writing nil disarms the punning";
    EXPECT_EQ(eval("$args.enemy"), "RuntimeError: * ERROR: :enemy method missing on ~Loom::Args~.\nDid you forget ~.state~ before ~.enemy~?\n");
}

TEST_F(RubyRuntime, NearestNamesForATypo)
{
    boot("def tick args\nend\n");
    // The list holds a getter with its setter, close neighbours such as outputs and inputs, three
    // names near "stat" and one with two leading underscores, so that each rule in the table has a
    // wrong name to reject.
    const char *names = "[:outputs, :outputs=, :inputs, :state, :stats, :static, :audio, :__outputs, :render_targets]";
    struct {
        const char *typo;
        const char *expected;
    } cases[] = {
        {"outptus", "[\"outputs\"]"},          // two letters swapped
        {"outptus=", "[\"outputs=\"]"},        // a setter matches setters only
        {"ouputs", "[\"outputs\"]"},           // a letter missing; inputs is two edits away
        {"Outputs", "[\"outputs\"]"},          // case is not a difference
        {"inptus", "[\"inputs\"]"},
        {"stat", "[\"state\", \"stats\"]"},  // every name at the nearest distance, by name
        {"audoi", "[\"audio\"]"},
        {"render_target", "[\"render_targets\"]"},
        {"_outputs", "[\"outputs\"]"},         // names starting with "__" are never offered
        {"xyzzy", "[]"},                       // nothing near
        {"st", "[]"},                          // too short to guess
        {"outputs", "[]"},                     // the name itself is not a suggestion
    };
    for (const auto &c : cases) {
        EXPECT_EQ(eval(std::string("Loom::NameSuggestions.nearest('") + c.typo + "', " + names + ")"), c.expected) << c.typo;
    }
    // All five names are one letter away from "abcd"; abch and zbcd fall to the limit.
    EXPECT_EQ(eval("Loom::NameSuggestions.nearest('abcd', [:abce, :abcf, :abcg, :abch, :zbcd])"),
              "[\"abce\", \"abcf\", \"abcg\"]")
        << "at most three";
    EXPECT_EQ(eval("[['a'], ['a', 'b'], ['a', 'b', 'c']].map { |n| Loom::NameSuggestions.phrase(n) }"),
              "[\"a\", \"a or b\", \"a, b or c\"]");
}

TEST_F(RubyRuntime, AMethodTypoGivesAShortMessageWithTheNearestNames)
{
    // Five hundred entries make the state large, so that a message which printed its receiver
    // would be thousands of characters long and fail the 200 limit below.
    boot("def tick args\n  args.state.things = (1..500).map { |i| { id: i, name: \"thing #{i}\" } }\nend\n");
    steps(2);
    std::string typo = eval("$args.outptus");
    EXPECT_EQ(typo, "RuntimeError: * ERROR: :outptus method missing on ~Loom::Args~, did you mean outputs?");
    EXPECT_EQ(eval("$args.outputs.sprits"),
              "RuntimeError: * ERROR: :sprits method missing on ~Loom::TopLevelOutputs~, did you mean sprites?");
    // A plain value is shown, with the arguments; nothing near gives no suggestion.
    EXPECT_EQ(eval("5.frobnicate(1, :a)"),
              "RuntimeError: * ERROR: :frobnicate method missing on ~Integer~.\n** Receiver: 5\n** Arguments: [1, :a]");
    // A big game object is never dumped into the message.
    std::string big = eval("$state.thingz(1)");
    EXPECT_LT(big.size(), 200u) << big;
    EXPECT_EQ(big.find("thing 1"), std::string::npos) << big;
}

TEST_F(RubyRuntime, ScheduledCallbacksRunAtTheirTickAndPastOnesAreIgnored)
{
    // Both callbacks are registered once, during tick 1. The one for tick 3 lies ahead and runs;
    // the one for tick 1 is already too late, since the running tick counts as past.
    boot("$seen = []\ndef tick args\n  $loom.on_tick_count(3) { |a| $seen << [Kernel.tick_count, a.class.name] } if Kernel.tick_count == 1\n"
         "  $loom.on_tick_count(1) { $seen << :never } if Kernel.tick_count == 1\nend\n");
    // One step loads and five run ticks 0 to 4, so tick 3 has gone by and its entry must have been
    // removed from the schedule.
    steps(6);
    EXPECT_EQ(eval("$seen"), "[[3, \"Loom::Args\"]]");
    EXPECT_NE(logs().find("* INFO - ~on_tick_count~ has been ignored."), std::string::npos);
    EXPECT_EQ(eval("$loom.scheduled_callbacks"), "{}");
}

TEST_F(RubyRuntime, FilesAreWrittenOnlyUnderRelativeNames)
{
    boot("def tick args\nend\n");
    // The test never makes the saves folder, so the write has to create it.
    EXPECT_EQ(eval("$loom.write_file('saves/slot1.txt', 'hello')"), "true");
    EXPECT_EQ(read("saves/slot1.txt"), "hello");
    EXPECT_EQ(eval("$loom.read_file('saves/slot1.txt')"), "\"hello\"");
    EXPECT_EQ(eval("$loom.read_file('saves/none.txt')"), "nil");
    EXPECT_EQ(eval("[$loom.append_file('saves/slot1.txt', '!'), $loom.read_file('saves/slot1.txt')]"), "[true, \"hello!\"]");
    // Names that climb out of the game folder or start at the root are refused by returning false,
    // not by raising, so a game must look at the result.
    EXPECT_EQ(eval("$loom.write_file('../escape.txt', 'x')"), "false");
    EXPECT_EQ(eval("$loom.write_file_root('/tmp/abs.txt', 'x')"), "false");
    EXPECT_EQ(eval("$loom.write_save_data('best', '42')"), "true");
    EXPECT_EQ(eval("$loom.read_save_data('best')"), "\"42\"");
    // A finished save leaves no best.tmp beside it.
    EXPECT_FALSE(exists("__save_data__/best.tmp"));
    EXPECT_EQ(eval("$loom.write_save_data('../best', '42')"), "false");
}

TEST(RubyRuntimeFileNames, OnlyRelativeNamesWithoutDotSegmentsOrBackslashesAreSafe)
{
    // Dots are refused only when they make up a whole segment between slashes: "a/..b/c" and "a.."
    // pass, "a/.." and "a/." do not. A backslash is refused wherever it stands, and so are the
    // empty name, an absolute one and null.
    struct { const char *name; bool safe; } cases[] = {
        {"a.txt", true}, {"logs/all.log", true}, {".hidden", true}, {"a/..b/c", true}, {"a..", true},
        {"", false}, {"/etc/passwd", false}, {"..", false}, {"../a", false}, {"a/../b", false},
        {"a/.", false}, {"./a", false}, {"a/./b", false}, {"a\\b", false}, {"a/..", false},
    };
    for (auto &c : cases) EXPECT_EQ(ffi_file_name_is_safe(c.name), c.safe) << c.name;
    EXPECT_FALSE(ffi_file_name_is_safe(nullptr));
}

TEST_F(RubyRuntime, CommandLineArgumentsAreParsed)
{
    boot("def tick args\nend\n", "/path/quillmoss mygame --speed 2 --record");
    // The program's path is cut to its last part and treated as an option like the others: the
    // word after it is its value. An option with no word after it gets nil, and values stay
    // strings.
    EXPECT_EQ(eval("$loom.cli_arguments"), "{:quillmoss=>\"mygame\", :speed=>\"2\", :record=>nil}");
    EXPECT_EQ(eval("Loom::Runtime.parse_cli_argument('x --window-scale 2.5', :window_scale)"), "\"2.5\"");
    // An absent option gives the default 1.0, and these readers turn the text into a number.
    // Dashes and underscores in an option name are equal, as this call and the one above show.
    EXPECT_EQ(eval("[Loom::Runtime.argv_window_scale('x'), Loom::Runtime.argv_window_position_x('x --window_position_x 7')]"), "[1.0, 7]");
}

TEST_F(RubyRuntime, SpeedupRunsExtraSimulationsUntilTheGameStopsAskingForIt)
{
    // The request has to be renewed by the ticks themselves: $n of 2, 3 and 4 ask for it, 1 and 5
    // do not.
    boot("$n = 0\ndef tick args\n  $n += 1\n  $loom.speedup!(3) if $n >= 2 && $n < 5\nend\n");
    steps(2);
    EXPECT_EQ(eval("$n"), "1");
    steps(1);   // asks for three simulations: this one and two more
    // The step starts with $n at 1 and runs three ticks, giving 2, 3 and 4. The next step's first
    // tick makes it 5 and does not ask, so the speed falls to 1 and no extra tick follows.
    EXPECT_EQ(eval("$n"), "4");
    steps(1);   // the fifth tick no longer renews the factor
    EXPECT_EQ(eval("[$n, $loom.simulation_speed]"), "[5, 1]");
}

TEST_F(RubyRuntime, QuitRebootAndLoomForwarding)
{
    boot("def tick args\nend\n");
    EXPECT_EQ(eval("Loom.reboot; $loom.reboot_requested"), "nil") << "no reboot before the first global tick";
    steps(2);
    EXPECT_EQ(eval("Loom.reboot; $loom.reboot_requested"), "true");
    // Ruby evaluates the array from left to right, so the same question is asked before and after
    // the request.
    EXPECT_EQ(eval("[$loom.quit_requested?, Loom.request_quit, $loom.quit_requested?]"), "[false, true, true]");
    EXPECT_NE(logs().find("* INFO: Quit requested (0)."), std::string::npos);
    EXPECT_EQ(eval("[Loom.production?, QM.version, LoomRuntime == Loom::Runtime]"), "[false, \"7.25\", true]");
    EXPECT_EQ(eval("Loom.no_such_thing").rfind("NoMethodError", 0), 0u);
}

TEST_F(RubyRuntime, CvarsAreReadAndRegisteredFromRuby)
{
    boot("def tick args\nend\n");
    EXPECT_EQ(eval("$loom.register_cvar('game.speed', 'help', :float, 1.5)"), "true");
    // The type was registered as a Symbol and comes back as a String, so code that compares it
    // must use "float".
    EXPECT_EQ(eval("c = $cvars['game.speed']; [c.class.name, c.value, c.type, c.locked]"), "[\"Loom::Cvar\", 1.5, \"float\", false]");
    EXPECT_EQ(eval("$cvars['game.speed'].value = 2.5; $cvars['game.speed'].value"), "2.5");
    EXPECT_EQ(eval("Cvars.key?('game.speed')"), "true");
    EXPECT_EQ(eval("$loom.register_cvar('game.bad', 'help', 'double', '1')"), "false");
    EXPECT_NE(logs().find("Can't register cvar 'game.bad' with unknown type 'double'"), std::string::npos);
    // Asking about a name that was never registered is not an error: the value is nil and the lock
    // is false.
    EXPECT_EQ(eval("m = FFI::Misc.new; [m.cvar_get('nope.nope'), m.cvar_islocked('nope.nope')]"), "[nil, false]");
}

TEST_F(RubyRuntime, MrbParseAndEval)
{
    boot("def tick args\nend\n");
    EXPECT_EQ(eval("MRB.new.parse('1 + 1')"), "\"Syntax OK\"");
    EXPECT_EQ(eval("MRB.new.parse('1 +').start_with?('line 1:')"), "true");
    EXPECT_EQ(eval("MRB.new.eval('$evaluated = 6 * 7'); $evaluated"), "42");
    // parse returns the error as text, while eval raises it. SyntaxError is not a StandardError,
    // so a bare rescue would not catch it and the class has to be named.
    EXPECT_EQ(eval("begin; MRB.new.eval('def ('); rescue SyntaxError; :syntax; end"), ":syntax");
    EXPECT_EQ(eval("begin; MRB.new.eval('raise ArgumentError, %q(x)'); rescue ArgumentError; :raised; end"), ":raised");
}

TEST(RubyRuntimeUuid, FormatsVersionFourWithTheRfcVariant)
{
    unsigned char bytes[16];
    // The bytes run from F0 to FF, so the version and variant bits are all set beforehand and have
    // to be cleared, not just added. Byte 6 goes from F6 to 46, and byte 8 from F8 to B8, as its
    // top two bits become 10.
    for (int i = 0; i < 16; i++) bytes[i] = (unsigned char)(0xF0 + i);
    char text[37];
    platform_format_uuid(bytes, text);
    EXPECT_STREQ(text, "f0f1f2f3-f4f5-46f7-b8f9-fafbfcfdfeff");
}

TEST_F(RubyRuntime, HashHelpersOfTheHub)
{
    boot("def tick args\nend\n");
    EXPECT_EQ(eval("[[1, 2, 3].value(-1), [1, 2, 3].value(3), [1, 2, 3].value(-4)]"), "[3, nil, nil]");
    EXPECT_EQ(eval("[String.include_multibyte_char?('abc'), String.include_multibyte_char?(\"\\xC3\\xA9\"), String.include_multibyte_char?('')]"),
              "[false, true, false]");
    EXPECT_EQ(eval("Enumerable.find_all([1, 2, 3, 4]) { |x| x > 2 }"), "[3, 4]");
    // After eight digits, a dash, four digits and a dash, index 14 is the version digit; five
    // further on, index 19 is the variant digit, one of 8, 9, a or b.
    EXPECT_EQ(eval("u = $loom.create_uuid; [u.length, u[14], '89ab'.include?(u[19]), u != $loom.create_uuid]"), "[36, \"4\", true, true]");
}

}  // namespace

// mruby keeps a Symbol for the life of the interpreter, so a fresh Symbol key for every sound
// would make the table grow for as long as the game plays. String keys can be collected.
TEST_F(RubyRuntime, OneShotSoundsGetStringKeysAndCreateNoSymbols)
{
    boot("def tick args\n"
         "  args.outputs.sounds << 'sounds/a.wav' << { path: 'sounds/b.wav', gain: 0.5 } if Kernel.tick_count == 1\n"
         "  500.times { args.outputs.sounds << 'sounds/c.wav' } if Kernel.tick_count > 1\n"
         "end\n");
    steps(3);  // loads, ticks 0, ticks 1
    EXPECT_EQ(eval("$args.audio.select { |k, _| k.to_s.start_with?('ONE_TIME_SOUND_') }.values"),
              "[{:input=>\"sounds/a.wav\", :gain=>1.0, :playtime=>0.0}, {:input=>\"sounds/b.wav\", :gain=>0.5, :playtime=>0.0}]");
    EXPECT_EQ(eval("$args.audio.keys.map(&:class).uniq"), "[String]");
    // The host has no audio device here: entries stay, and every new one gets a new key.
    steps(1);
    // The count is taken after one tick of the 500-sound branch, so the Symbols that its first run
    // may need are already in it.
    size_t symbols = current_game.mrb->symidx;
    steps(4);
    // Tick 1 added 2 sounds and the five later ticks 500 each: 2 + 5 * 500 = 2502. An equal number
    // of distinct keys shows that no sound replaced another.
    EXPECT_EQ(eval("$args.audio.size"), "2502");
    EXPECT_EQ(eval("$args.audio.keys.uniq.size"), "2502");
    // Two thousand sounds were added since the count was taken, against an allowance of two.
    EXPECT_LE(current_game.mrb->symidx, symbols + 2) << "a sound must not leave a Symbol behind";
}
