// Loom::Easing: tick easing with curve chains and blocks, splines, and the smooth_* functions.
#include <gtest/gtest.h>

#include "test_geometry_vm.h"

namespace {

class Easing : public GeometryVmTest {
protected:
    void SetUp() override
    {
        open_vm("E = Loom::Easing");
    }
};

TEST_F(Easing, EaseChainsCurvesAndBlocks)
{
    // Rows run in order in one VM, and $logged_once is read after the rows that could fill it. At
    // tick 30 of 60 progress is 0.5, so :quad gives 0.25 and a following :flip gives 1 - 0.25 =
    // 0.75. The lambda's 2 and -1 come back as 1 and 0 because results are clamped.
    const geometry_eval_case cases[] = {
        {"[E.ease(0, 30, 60), E.ease(0, 90, 60), E.ease(0, -10, 60)]", "[0.5, 1, 0]"},
        {"[E.ease(0, 30, 60, :quad), E.ease(0, 30, 60, [:quad, :flip]), E.ease(0, 30, 60, [[:quad], :flip])]", "[0.25, 0.75, 0.75]"},
        {"[E.quint(0.5), E.smooth_start_quint(0.5), E.smooth_stop_quad(0.5), E.cube(0.5), E.smooth_stop_quint(0.5)]",
         "[0.03125, 0.03125, 0.75, 0.125, 0.96875]"},
        {"seen = nil; v = E.ease(10, 40, 60, ->(x, s, d) { seen = [x, s, d]; 2 }); [v, seen]", "[1, [0.5, 10, 60]]"},
        {"E.ease(0, 30, 60, ->(x, s, d) { -1 })", "0"},
        {"[E.initial_value(:flip), E.final_value(:flip), E.initial_value, E.final_value(:quad)]", "[1, 0.0, 0, 1.0]"},
        {"E.ease_extended(0, 15, 60, 9, 9, :identity)", "0.25"},
        {"E.mix(10, 20, 0.25)", "12.5"},
        {"$logged_once.map(&:first).uniq", "[[:consider_smooth!]]"},
        // Numeric#ease runs from the receiver at the current tick.
        {"Kernel.tick_count = 45; 30.ease(30)", "0.5"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
    EXPECT_EQ(eval("E.ease(0, 1, 2, 5)"),
              "RuntimeError: * ERROR:\nI don't know how to execute easing function with definition 5.\n\n");
    // rfind with position 0 matches only at the start, so this checks the error class and leaves
    // the message free.
    EXPECT_EQ(eval("E.ease(0, 1, 2, :nope)").rfind("NoMethodError", 0), 0u);
}

TEST_F(Easing, Splines)
{
    eval("SPLINE = [[0, 0.25, 0.75, 1.0], [1.0, 0.75, 0.25, 0]]");
    // Two curves split the duration in half. Tick 15 of 60 is a quarter of the way, which is t =
    // 0.5 in the first curve: 0.375 * 0.25 + 0.375 * 0.75 + 0.125 * 1.0 = 0.5.
    const geometry_eval_case cases[] = {
        {"E.ease_spline(0, 30, 60, SPLINE)", "1.0"},     // the second curve at local t 0
        {"E.spline(0, 15, 60, SPLINE)", "0.5"},
        {"E.ease_spline(0, 60, 60, SPLINE)", "0"},       // at the end: the last control value
        {"E.ease_spline_extended(0, 99, 60, SPLINE)", "0"},
        {"E.ease_spline(0, 0, 60, [[2, 3, 4, 5]])", "2.0"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

TEST_F(Easing, SmoothFunctionsByPercentageOrTime)
{
    // With power 2 at 0.5, start gives 0.25 and stop gives 1 - 0.25 = 0.75, scaled here to 12.5
    // and 17.5. Ticks outside the time range clamp to its ends.
    const geometry_eval_case cases[] = {
        {"E.smooth_start(initial: 10, final: 20, perc: 0.5, power: 2)", "12.5"},
        {"E.smooth_stop(initial: 10, final: 20, perc: 0.5, power: 2)", "17.5"},
        {"E.smooth_step(initial: 10, final: 20, perc: 0.5, power: 2)", "15.0"},
        {"E.smooth_start(initial: 0, final: 1, perc: 0.5, power: 2, flip: true)", "0.75"},
        {"E.smooth_start(start_at: 100, duration: 50, tick_count: 125)", "0.5"},
        {"E.smooth_start(start_at: 100, end_at: 150, tick_count: 90)", "0"},
        {"E.smooth_start(start_at: 100, end_at: 150, tick_count: 200)", "1"},
        {"E.smooth_stop(start_at: 100, duration: 50, tick_count: 125, power: nil)", "0.5"},
        {"Kernel.tick_count = 110; E.smooth_start(start_at: 100, duration: 20, power: 2)", "0.25"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
    // Neither combination is complete here: initial lacks final and perc, and start_at lacks
    // end_at and duration.
    std::string error = eval("E.smooth_start(initial: 1, start_at: 5)");
    EXPECT_EQ(error.rfind("RuntimeError: * ERROR: Easing::smooth_start failed to resolve parameters.\n"
                          "** Given keyword arguments:\n- initial:    1\n- final:      nil\n- perc:       nil\n"
                          "- start_at:   5\n- end_at:     nil\n- duration:   nil\n- tick_count: nil\n- power:      1\n"
                          "** Easing::smooth_start requires one of the following keyword arguments combinations\n"
                          "*** Percentage-based\n#+begin_src ruby\n", 0), 0u) << error;
    EXPECT_NE(error.find("*** Time-based\n"), std::string::npos);
}

}  // namespace
