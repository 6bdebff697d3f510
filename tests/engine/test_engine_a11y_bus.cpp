// The accessibility views on a real AT-SPI2 bus: each run has its own session bus
// (dbus-run-session), the accessibility bus and its registry, and a small client
// (tests/engine/a11y_bus_client.py) that plays the screen reader. Every wait is bounded: the
// client's steps by 20 seconds each, the whole run by `timeout`.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine_runner.h"

namespace {

// Runs the client under its own session bus; its output with the exit status last.
std::string run_client(const std::string &args)
{
    std::string cmd = "timeout 120 dbus-run-session -- /usr/bin/python3 '" + std::string(LOOM_TESTS_DIR) +
                      "/engine/a11y_bus_client.py' " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    int status = pclose(p);
    out += "status=" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return out;
}

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

TEST(EngineA11yBus, AClientFindsBothButtonsByNameAndThePressReachesTheGame)
{
    std::string dir = engine_temp_game("a11y_buttons");
    std::string out = run_client("press '" + std::string(QUILLMOSS_EXE) + "' '" + dir + "' Quit");
    // Each button is named once, by its text alone; the bus gives its role (push button).
    EXPECT_TRUE(has(out, "found: Play, Quit\n")) << out;
    EXPECT_TRUE(has(out, "action: click")) << out;
    EXPECT_TRUE(has(out, "play removed")) << out;
    EXPECT_TRUE(has(out, "engine exit: 0")) << out;
    EXPECT_TRUE(has(out, "status=0")) << out;
    EXPECT_EQ(engine_read_file(dir + "/activated.txt"), "quit") << engine_read_file(dir + "/engine_out.txt");
    EXPECT_TRUE(has(engine_read_file(dir + "/engine_out.txt"), "Publishing the accessibility views on the accessibility bus."));
    engine_remove_tree(dir);
}

TEST(EngineA11yBus, ABusThatGoesAwayUnderTenThousandNodesIsLoggedOnceAndTheGameRunsOn)
{
    std::string dir = engine_temp_game("a11y_buttons");
    std::string out = run_client("lose-bus '" + std::string(QUILLMOSS_EXE) + "' '" + dir + "'");
    EXPECT_TRUE(has(out, "found the buttons")) << out;
    EXPECT_TRUE(has(out, "bus lines: 1")) << out;
    EXPECT_TRUE(has(engine_read_file(dir + "/engine_out.txt"), "8980 accessibility elements beyond the first 1024 (and 16 notifications) were left out."));
    EXPECT_TRUE(has(engine_read_file(dir + "/engine_out.txt"), "Announcement: Ready")) << engine_read_file(dir + "/engine_out.txt");
    EXPECT_TRUE(has(out, "engine exit: 0")) << out;
    EXPECT_TRUE(has(out, "status=0")) << out;
    engine_remove_tree(dir);
}

// Presses made within one poll (Play, Quit, Play again) each reach the game, in order.
TEST(EngineA11yBus, EveryPressReachesTheGameInOrder)
{
    std::string dir = engine_temp_game("a11y_buttons");
    std::string out = run_client("press-all '" + std::string(QUILLMOSS_EXE) + "' '" + dir + "'");
    EXPECT_TRUE(has(out, "activations: play quit play\n")) << out << engine_read_file(dir + "/engine_out.txt");
    EXPECT_TRUE(has(out, "engine exit: 0")) << out;
    EXPECT_TRUE(has(out, "status=0")) << out;
    engine_remove_tree(dir);
}

// The bus gets window coordinates: in a 1024x576 window (HD off) the game's (100, 400, 200, 60)
// button is at (80, 208, 160, 48), every view lies inside the window, and a resize moves the
// views with bounds-changed events.
TEST(EngineA11yBus, ViewsAreInWindowCoordinatesAndFollowAResize)
{
    std::string dir = engine_temp_game("a11y_buttons");
    std::string out = run_client("bounds '" + std::string(QUILLMOSS_EXE) + "' '" + dir + "'");
    EXPECT_TRUE(has(out, "play: 80,208,160,48\n")) << out;
    EXPECT_TRUE(has(out, "window: 1024,576\n")) << out;
    EXPECT_TRUE(has(out, "outside the window: 0 []")) << out;
    EXPECT_TRUE(has(out, "bounds changed: play 100,260,200,60\n")) << out;
    EXPECT_TRUE(has(out, "engine exit: 0")) << out;
    EXPECT_TRUE(has(out, "status=0")) << out;
    engine_remove_tree(dir);
}

// What Orca acts on, checked as the event sequence (Orca itself is not part of the test
// machine): the window announces itself active, an announcement is a notification that starts
// showing with the announced text, and it leaves the tree afterwards.
TEST(EngineA11yBus, AnAnnouncementIsANotificationShownInTheActiveWindowThenRemoved)
{
    std::string dir = engine_temp_game("a11y_buttons");
    std::string out = run_client("announce '" + std::string(QUILLMOSS_EXE) + "' '" + dir + "'");
    EXPECT_TRUE(has(out, "window activated first")) << out;
    EXPECT_TRUE(has(out, "showing: Ready")) << out;
    EXPECT_TRUE(has(out, "announcement gone from the tree")) << out;
    EXPECT_TRUE(has(out, "engine exit: 0")) << out;
    EXPECT_TRUE(has(out, "status=0")) << out;
    engine_remove_tree(dir);
}

TEST(EngineA11yBus, WithoutABusTheScreenReaderCvarLogsOnceAndTheGameRuns)
{
    std::string dir = engine_temp_game("host_run");
    engine_run_result r = engine_run({dir, "--set", "a11y.screen_reader", "true"}, 30000,
                                     {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quillmoss-bus"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    size_t at = r.out.find("No accessibility bus");
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("No accessibility bus", at + 1), std::string::npos) << "once";
    EXPECT_NE(engine_read_file(dir + "/report.txt").find("ticks=30"), std::string::npos);
    engine_remove_tree(dir);
}

}  // namespace
