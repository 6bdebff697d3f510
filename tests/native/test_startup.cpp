// The command line of the host (switches, joined arguments) and the simulation clock.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "app/simulation.h"
#include "app/main.h"

namespace {

std::vector<char *> make_argv(std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

} // namespace

TEST(StartupArgs, VersionIsFoundAfterAnyNumberOfDashes)
{
    struct Case {
        std::vector<std::string> args;
        bool wants;
    } cases[] = {
        {{"quillmoss", "--version"}, true},
        {{"quillmoss", "version"}, true},
        {{"quillmoss", "game", "---version"}, true},
        {{"quillmoss", "game", "--versions"}, false},
        {{"version"}, false}, // the executable path itself does not count
        {{"quillmoss", "game"}, false},
    };
    for (auto &c : cases) {
        auto argv = make_argv(c.args);
        EXPECT_EQ(startup_wants_version((int)c.args.size(), argv.data()), c.wants) << c.args.back();
    }
}

TEST(StartupArgs, SwitchesAndGameFolder)
{
    std::vector<std::string> a1 = {"q", "-psn_0_123", "mygame", "--fullscreen", "b", "-windowed", "---no-tick",
                                   "--test", "--eval", "--production", "--unknown"};
    auto argv1 = make_argv(a1);
    startup_args parsed;
    startup_parse_args((int)a1.size(), argv1.data(), &parsed);
    ASSERT_FALSE(parsed.bad_switch_order);
    EXPECT_STREQ(parsed.game_dir, "mygame");
    EXPECT_TRUE(parsed.production);
    ASSERT_EQ(parsed.set_count, 4);
    EXPECT_STREQ(parsed.set_names[0], "renderer.fullscreen");
    EXPECT_STREQ(parsed.set_values[0], "true");
    EXPECT_STREQ(parsed.set_values[1], "false");
    EXPECT_STREQ(parsed.set_names[2], "renderer.start_headless");
    EXPECT_STREQ(parsed.set_names[3], "renderer.start_headless");

    std::vector<std::string> a2 = {"q", "--fullscreen", "mygame"};
    auto argv2 = make_argv(a2);
    startup_parse_args((int)a2.size(), argv2.data(), &parsed);
    EXPECT_TRUE(parsed.bad_switch_order);

    std::vector<std::string> a3 = {"q", "a", "b"};
    auto argv3 = make_argv(a3);
    startup_parse_args((int)a3.size(), argv3.data(), &parsed);
    EXPECT_STREQ(parsed.game_dir, "a");
}

TEST(StartupArgs, SetTakesTheNextTwoArgumentsOnlyWhenBothExist)
{
    std::vector<std::string> full = {"q", "g", "--set", "log.level", "debug"};
    auto argv = make_argv(full);
    startup_args parsed;
    startup_parse_args((int)full.size(), argv.data(), &parsed);
    ASSERT_EQ(parsed.set_count, 1);
    EXPECT_STREQ(parsed.set_names[0], "log.level");
    EXPECT_STREQ(parsed.set_values[0], "debug");

    std::vector<std::string> short_set = {"q", "g", "--set", "log.level"};
    auto argv2 = make_argv(short_set);
    startup_parse_args((int)short_set.size(), argv2.data(), &parsed);
    EXPECT_EQ(parsed.set_count, 0);

    // The name and value are skipped, so a value that looks like a switch is not read as one.
    std::vector<std::string> skipped = {"q", "g", "--set", "x", "--production"};
    auto argv3 = make_argv(skipped);
    startup_parse_args((int)skipped.size(), argv3.data(), &parsed);
    EXPECT_FALSE(parsed.production);
}

TEST(StartupArgs, JoinedArgumentsAreCutAtTheFirstThatDoesNotFit)
{
    std::string a(600, 'a'), b(500, 'b'), c = "c";
    std::vector<std::string> args = {"exe", a, b, c};
    auto argv = make_argv(args);
    char buf[1024];
    int cut = startup_join_args((int)args.size(), argv.data(), buf, sizeof buf);
    // "exe " + a + " " = 605; b would end at 1106 > 1022, and once one is cut all later are too.
    EXPECT_EQ(cut, 2);
    EXPECT_EQ(std::string(buf), "exe " + a + " ");

    std::vector<std::string> small = {"exe", "game", "--set", "x", "1"};
    auto argv2 = make_argv(small);
    EXPECT_EQ(startup_join_args((int)small.size(), argv2.data(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "exe game --set x 1 ");

    // Exactly 1,022 characters with their blanks still fit.
    std::string exact(1021 - 4, 'x');
    std::vector<std::string> edge = {"exe", exact};
    auto argv3 = make_argv(edge);
    EXPECT_EQ(startup_join_args((int)edge.size(), argv3.data(), buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf).size(), 1022u);
}

TEST(SimulationClock, LateStepsReportWhenTheyWereDueAndStallsReportTheClock)
{
    // A counter of 1,000 counts per millisecond and a 60 Hz period of 16,666 counts.
    const uint64_t period = 16666, per_ms = 1000;
    struct Case {
        uint64_t now_ms, now_counter, due_counter, expected;
    } cases[] = {
        {5000, 5000000, 5000000, 5000},   // on time
        {5000, 4999000, 5000000, 5000},   // early (cannot happen, but never moves the clock forward)
        {5003, 5003200, 5000000, 5000},   // 3.2 ms late: reports when it was due
        {5016, 5016665, 5000000, 5000},   // just under one period late
        {5016, 5016666, 5000000, 5016},   // a whole period late: a stall, the clock as it is
        {5100, 5100000, 5000000, 5100},
    };
    for (auto &c : cases)
        EXPECT_EQ(simulation_tick_ms(c.now_ms, c.now_counter, c.due_counter, period, per_ms), c.expected) << c.now_counter;
}

TEST(StartupArgs, ARelativeGameFolderIsTakenFromTheStartingFolder)
{
    struct Case {
        const char *cwd, *arg, *full;
    } cases[] = {
        {"/home/ann/loom", "samples/hello", "/home/ann/loom/samples/hello"},
        {"/home/ann/loom/", "./samples/hello/", "/home/ann/loom/samples/hello/"},
        {"/home/ann/loom", ".//./game", "/home/ann/loom/game"},
        {"/home/ann/loom", "../games/mine", "/home/ann/loom/../games/mine"},
        {"/home/ann/loom", ".", "/home/ann/loom"},
        {"/", "game", "/game"},
        {"/home/ann", "/srv/games/hello", "/srv/games/hello"},
        {"", "game", "game"},   // no starting folder known: as given
    };
    for (const auto &c : cases) {
        char *full = startup_resolve_game_dir(c.cwd, c.arg);
        ASSERT_NE(full, nullptr);
        EXPECT_STREQ(full, c.full) << c.cwd << " + " << c.arg;
        SDL_free(full);
    }
}

TEST(StartupArgs, AFailureShowsItsMessageBoxOnlyToSomeoneAtATerminal)
{
    struct Case {
        std::vector<std::string> args;
        bool terminal, box;
    } cases[] = {
        {{"q", "game"}, true, true},
        {{"q", "game"}, false, false},
        {{"q", "game", "--test", "t.rb"}, true, false},
        {{"q", "game", "-replay", "r.txt"}, true, false},
        {{"q", "game", "---test"}, true, false},
        {{"q", "test"}, true, true},   // a game folder named "test" is no switch
        {{"q", "game", "--testing"}, true, true},
    };
    for (auto &c : cases) {
        auto argv = make_argv(c.args);
        EXPECT_EQ(startup_wants_message_box((int)c.args.size(), argv.data(), c.terminal), c.box)
            << c.args.back() << " terminal " << c.terminal;
    }
}
