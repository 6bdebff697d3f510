// The rates the frame loop measures for the runtime: game ticks and presented frames per second
// over windows of a second or more.
#include <gtest/gtest.h>

#include "render/frame.h"

TEST(FrameRates, RatesComeOncePerWindowOfASecondOrMore)
{
    struct Step {
        uint64_t now_ms;
        uint32_t frames;
        int32_t ticks;
        bool reported;
        double simulation_fps, render_fps;
    } steps[] = {
        {10000, 500, 100, false, 0, 0},           // the first count starts the window
        {10999, 530, 159, false, 0, 0},           // not a second yet
        {11000, 530, 160, true, 60, 30},
        {13000, 550, 200, true, 20, 10},          // a longer window: its average
        {14000, 550, 200, true, 0, 0},            // nothing presented, nothing ticked
        {14500, 4294967290u, 50, false, 0, 0},    // the tick count went back (a reboot): restart
        {15500, 14, 110, true, 60, 20},           // the frame counter wrapped past zero
        {15000, 30, 120, false, 0, 0},            // the clock went back: restart
        {16000, 60, 180, true, 60, 30},
    };
    frame_rate_meter meter = {};
    for (const Step &s : steps) {
        double simulation = -1, render = -1;
        bool reported = frame_rate_measure(&meter, s.now_ms, s.frames, s.ticks, &simulation, &render);
        EXPECT_EQ(reported, s.reported) << "at " << s.now_ms;
        if (!s.reported || !reported) continue;
        EXPECT_DOUBLE_EQ(simulation, s.simulation_fps) << "at " << s.now_ms;
        EXPECT_DOUBLE_EQ(render, s.render_fps) << "at " << s.now_ms;
    }
}
