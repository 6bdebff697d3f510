// Prints how long the engine takes from process start to the first game tick, and how
// evenly the simulation thread ticks over about 10 seconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <vector>

#include "engine_runner.h"

// Reads the steady clock, so a change of the system time during a run can't distort the figure.
static double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

int main()
{
    std::vector<double> first_tick_ms;
    std::vector<long long> times;
    // Each run's game directory is removed before the next run, so a first_tick.txt left by an
    // earlier run can't end the wait early.
    for (int run = 0; run < 3; run++) {
        std::string dir = engine_temp_game("bench_ticks");
        auto t0 = std::chrono::steady_clock::now();
        double first = -1;
        // The callback polls for the marker file every 200 microseconds, which limits how finely
        // the first tick can be timed.
        engine_run_result r = engine_run({dir}, 60000, [&](pid_t) {
            while (!engine_file_exists(dir + "/first_tick.txt") && ms_since(t0) < 30000) usleep(200);
            first = ms_since(t0);
        });
        if (r.exit_code != 0 || first < 0) {
            fprintf(stderr, "run %d failed: exit %d\n%s\n%s\n", run, r.exit_code, r.out.c_str(), r.err.c_str());
            engine_remove_tree(dir);
            return 1;
        }
        first_tick_ms.push_back(first);
        // The tick rate is taken from the first run alone, while all three runs count for the
        // start-up figures.
        if (run == 0) {
            std::istringstream in(engine_read_file(dir + "/tick_times.txt"));
            long long t;
            while (in >> t) times.push_back(t);
        }
        engine_remove_tree(dir);
    }
    std::sort(first_tick_ms.begin(), first_tick_ms.end());
    printf("start-up to first tick: median %.1f ms (min %.1f, max %.1f) over %zu runs; target 250 ms\n",
           first_tick_ms[first_tick_ms.size() / 2], first_tick_ms.front(), first_tick_ms.back(), first_tick_ms.size());
    // Leave out the first second: the engine is warming up.
    if (times.size() < 120) {
        fprintf(stderr, "too few ticks recorded: %zu\n", times.size());
        return 1;
    }
    std::vector<long long> steady(times.begin() + 60, times.end());
    double span_s = (steady.back() - steady.front()) / 1e6;
    // N timestamps enclose N - 1 intervals: 601 stamps over 10 s give 600 / 10 = 60 ticks/s.
    double rate = (steady.size() - 1) / span_s;
    long long largest_gap = 0;
    // Recorded times are in microseconds, so a gap of 17200 prints as 17.20 ms.
    for (size_t i = 1; i < steady.size(); i++) largest_gap = std::max(largest_gap, steady[i] - steady[i - 1]);
    printf("tick rate: %.3f ticks/s over %.2f s (%zu ticks); largest gap %.2f ms; target 60 +/- 0.5, no gap over 20 ms\n",
           rate, span_s, steady.size(), largest_gap / 1000.0);
    return 0;
}
