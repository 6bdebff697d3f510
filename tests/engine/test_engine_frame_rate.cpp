// The rates the runtime reports (current_framerate_render, current_framerate_calc) against what
// was measured outside it: frames counted by Mesa itself (GALLIUM_HUD=fps, dumped once a second)
// in a real X window on an Xvfb of the test's own, and ticks timed by the game.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine_runner.h"
#include "xvfb_server.h"

namespace {

double median(std::vector<double> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct rate_line {
    double tick, simulation_fps, render_fps, seconds;
};

std::vector<rate_line> read_rates(const std::string &path)
{
    std::vector<rate_line> lines;
    std::istringstream in(engine_read_file(path));
    rate_line r;
    while (in >> r.tick >> r.simulation_fps >> r.render_fps >> r.seconds) lines.push_back(r);
    return lines;
}

}  // namespace

TEST(EngineFrameRate, TheRuntimeHearsTheMeasuredRatesOfASlowSceneEverySecond)
{
    xvfb_server x;
    x.start();
    ASSERT_FALSE(x.display.empty()) << "Xvfb could not be started (Debian package xvfb)";
    std::string dir = engine_temp_game("frame_rate");
    std::string hud = dir + "/hud";
    engine_write_file(hud + "/.keep", "");
    engine_run_result r = engine_run({dir}, 60000,
                                     {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "GALLIUM_HUD=fps",
                                      "GALLIUM_HUD_PERIOD=1", "GALLIUM_HUD_DUMP_DIR=" + hud});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    std::vector<rate_line> lines = read_rates(dir + "/rates.txt");
    // Mesa's first second holds the start-up; the engine's first report comes after one second.
    std::vector<double> mesa = engine_read_numbers(hud + "/fps");
    ASSERT_GE(lines.size(), 6u) << engine_read_file(dir + "/rates.txt");
    ASSERT_GE(mesa.size(), 4u);
    mesa.erase(mesa.begin());
    std::vector<double> render, simulation, timed_ticks;
    for (size_t i = 1; i < lines.size(); i++) {
        render.push_back(lines[i].render_fps);
        simulation.push_back(lines[i].simulation_fps);
        timed_ticks.push_back((lines[i].tick - lines[i - 1].tick) / (lines[i].seconds - lines[i - 1].seconds));
    }
    double reported = median(render);
    EXPECT_NEAR(reported, median(mesa), 2.0) << "reported " << ::testing::PrintToString(render) << ", Mesa "
                                              << ::testing::PrintToString(mesa);
    EXPECT_LT(reported, 45) << "the scene is slow to draw: well under 60 frames per second";
    EXPECT_NEAR(median(simulation), median(timed_ticks), 3.0) << ::testing::PrintToString(simulation);
    engine_remove_tree(dir);
}
