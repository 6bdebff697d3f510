// Loom::Benchmark on the real runtime: ranking by time and by count, and the summaries it logs.
#include <gtest/gtest.h>

#include <string>

#include "booted_game_fixture.h"

namespace {

// Feeds hand-written result hashes to the two ranking methods, so that percentages and differences
// are checked without a clock, and passes such rankings on to the summary methods to compare their
// text. The last test runs real lambdas through benchmark and checks both its answer and its log.
// The summaries take the ranking as their input, so a change to its keys reaches both groups of
// tests. Ranking by time puts the smallest time first, ranking by count the largest count.
class Benchmark : public BootedGame {
};

TEST_F(Benchmark, RankingByTimeAndByCount)
{
    struct rank_case {
        const char *results;
        const char *expected;
    };
    // Measured times in seconds: percentage slower than the fastest and milliseconds behind it.
    const rank_case by_time[] = {
        {"[{name: :b, time: 0.2, time_ms: 200}, {name: :a, time: 0.1, time_ms: 100}]",
         "[:a, :b, 0, 100, -100, 100, false]"},
        {"[{name: :a, time: 0.1, time_ms: 100}, {name: :b, time: 0.1, time_ms: 100}]", "[:a, :b, 0, 0, 0, 0, false]"},
        {"[{name: :a, time: 0.0, time_ms: 0}, {name: :b, time: 0.0, time_ms: 0}]", "[:a, :b, 0, 0, 0, 0, true]"},
        {"[{name: :a, time: 0.0, time_ms: 0}, {name: :b, time: 0.004, time_ms: 4}]", "[:a, :b, 0, 0, -4, 0, false]"},
        {"[{name: :solo, time: 0.05, time_ms: 50}]", "[:solo, :solo, 0, 0, 0, 0, false]"},
    };
    for (const auto &c : by_time) {
        SCOPED_TRACE(c.results);
        // For 0.1 s against 0.2 s the second place is 100% slower and difference_time is first
        // minus second, 100 - 200 = -100. A fastest time of zero gives 0% instead of a division by
        // zero, and too_small_to_measure needs both times to be zero. A single result takes both
        // places.
        EXPECT_EQ(eval(std::string("r = Loom::Benchmark.rank_by_time(1000, ") + c.results + "); "
                       "[r[:first_place][:name], r[:second_place][:name], r[:first_place][:difference_percentage], "
                       "r[:second_place][:difference_percentage], r[:difference_time], r[:difference_percentage], r[:too_small_to_measure]]"),
                  c.expected);
    }
    // Calls completed: how many more the leader did, in percent of the other's count.
    const rank_case by_count[] = {
        {"[{name: :a, iterations: 100}, {name: :b, iterations: 200}]", "[:b, :a, 100, 100, false]"},
        {"[{name: :a, iterations: 150}, {name: :b, iterations: 100}]", "[:a, :b, 50, 50, false]"},
        {"[{name: :a, iterations: 7}, {name: :b, iterations: 7}]", "[:a, :b, 0, 0, false]"},
        {"[{name: :a, iterations: 0}, {name: :b, iterations: 0}]", "[:a, :b, 0, 0, true]"},
        {"[{name: :a, iterations: 5}, {name: :b, iterations: 0}]", "[:a, :b, 0, 5, false]"},
    };
    for (const auto &c : by_count) {
        SCOPED_TRACE(c.results);
        // 200 calls against 100 is (200 - 100) / 100 = 100%. When the other variant completed
        // none, the percentage is 0 while difference_iterations still shows the 5 calls; two zero
        // counts are too small to measure.
        EXPECT_EQ(eval(std::string("r = Loom::Benchmark.rank_by_count(") + c.results + "); "
                       "[r[:first_place][:name], r[:second_place][:name], r[:difference_percentage], r[:difference_iterations], r[:too_small_to_measure]]"),
                  c.expected);
    }
}

TEST_F(Benchmark, SummariesAsLogged)
{
    // The summary is compared whole, spacing included. 18 ms against 12 ms is 6 ms more, and 6 /
    // 12 gives the 50%.
    std::string r = eval("r = Loom::Benchmark.rank_by_time(10000, [{name: :map, iterations: 10000, time: 0.012, time_ms: 12}, "
                         "{name: :each, iterations: 10000, time: 0.018, time_ms: 18}]); Loom::Benchmark.summary_iterations(r, 'game.rb:3')");
    EXPECT_EQ(r, "\"\\n* BENCHMARK WINNER: map\\n** Caller:     game.rb:3\\n** Iterations: 10_000\\n"
                 "** Fastest:    map\\n** Second:     each\\n** Margin %:   each was 50% slower than map\\n"
                 "** Margin ms:  each took 6ms longer than map (12ms vs 18ms)\\n** Times:\\n"
                 "*** map: total: 12ms, perc: 0% slower, diff: 0ms.\\n*** each: total: 18ms, perc: 50% slower, diff: 6ms.\\n\"");
    // 46,000 calls are 54% fewer than 100,000 (the leader did 117% more: the answer's percentage).
    r = eval("r = Loom::Benchmark.rank_by_count([{name: :fast, iterations: 100000}, {name: :slow, iterations: 46000}]); "
             "Loom::Benchmark.summary_seconds(r, 2, 'game.rb:9')");
    EXPECT_EQ(r, "\"* BENCHMARK WINNER: fast\\n** Caller:         game.rb:9\\n** Duration:       2s\\n"
                 "** Most Completed: fast\\n** Second Most:    slow\\n** Margin %:       slow did 54% fewer iterations than fast\\n"
                 "** Margin Count:   slow completed 54_000 fewer iterations than fast (46_000 vs 100_000)\\n** Counts:\\n"
                 "*** fast: total: 100_000, perc: 0% fewer, diff: 0.\\n*** slow: total: 46_000, perc: 54% fewer, diff: 54_000.\\n\"");
    // The answer divides by the smaller count, 54_000 / 46_000 = 1.17, where the summary's 54%
    // divides the same difference by the leader's 100_000.
    EXPECT_EQ(eval("Loom::Benchmark.rank_by_count([{name: :fast, iterations: 100000}, {name: :slow, iterations: 46000}])"
                   "[:difference_percentage]"), "117");
    // Both times are zero, so too_small_to_measure is set and the summary names no winner.
    r = eval("r = Loom::Benchmark.rank_by_time(10, [{name: :a, iterations: 10, time: 0.0, time_ms: 0}, {name: :b, iterations: 10, time: 0.0, time_ms: 0}]); "
             "Loom::Benchmark.summary_iterations(r, 'x')");
    EXPECT_NE(r.find("* BENCHMARK WINNER: inconclusive\\n"), std::string::npos) << r;
    EXPECT_NE(r.find("** Average time for experiments were too small. Increase the number of iterations.\\n"), std::string::npos) << r;
}

TEST_F(Benchmark, RunsTheVariantsAndLogsTheSummary)
{
    // A single variant logs only the winner line; the answer says how often it ran.
    EXPECT_EQ(eval("$n = 0; r = $loom.benchmark(iterations: 500, only: -> { $n += 1 }); [$n, r[:first_place][:name], r[:times].length]"),
              "[500, :only, 1]");
    // $n is 500 and no more, so the variant gets no extra warm-up call; reading the log here also
    // leaves it empty for the next run's checks.
    std::string log = logs();
    EXPECT_NE(log.find("* BENCHMARK WINNER: only completed in "), std::string::npos) << log;
    EXPECT_EQ(log.find("** Fastest:"), std::string::npos) << log;
    // By seconds, a slower variant completes fewer calls; an options Hash replaces the keywords.
    EXPECT_EQ(eval("r = Loom.benchmark({ seconds: 0.1, quick: -> { 1 }, slow: -> { 300.times { } } }); "
                   "[r[:first_place][:name], r[:second_place][:name], r[:difference_iterations] > 0]"),
              "[:quick, :slow, true]");
    log = logs();
    EXPECT_NE(log.find("** Duration:       0.1s"), std::string::npos) << log;
    EXPECT_NE(log.find("*** slow: total: "), std::string::npos) << log;
    // With neither iterations nor seconds the call raises, and eval hands back the exception's
    // text.
    EXPECT_NE(eval("$loom.benchmark(a: -> { })").find("Runtime#benchmark must be given either ~iterations~ or ~seconds~"), std::string::npos);
}

} // namespace
