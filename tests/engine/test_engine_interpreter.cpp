// The interpreter the engine builds, through the whole engine: calls answered by
// method_missing get the arguments sent, and a game that sends thousands of them a tick under
// an aggressive collector neither crashes nor sees wrong arguments.
#include <gtest/gtest.h>

#include "engine_runner.h"

TEST(EngineInterpreter, SendToMethodMissingSurvivesAnAggressiveCollector)
{
    // Each run: 122,000 sends, a full collection every tick, incremental steps in between.
    for (int run = 0; run < 10; run++) {
        std::string dir = engine_temp_game("send_method_missing");
        engine_run_result r = engine_run({dir}, 60000);
        ASSERT_EQ(r.term_signal, 0) << "run " << run << "\n" << r.out << r.err;
        ASSERT_EQ(r.exit_code, 0) << "run " << run << "\n" << r.out << r.err;
        EXPECT_EQ(engine_read_file(dir + "/report.txt"), "sends=122000 wrong=0 plain=[:zork, [5]]") << "run " << run;
        engine_remove_tree(dir);
    }
}

TEST(EngineInterpreter, PlainSendLinePrintsTheArgumentsSent)
{
    std::string dir = engine_temp_game("send_method_missing");
    engine_write_file(dir + "/scripts/plain.rb",
                      "class G; def method_missing(n, *a); [n, a]; end; end; p G.new.send(:zork, 5)\n");
    engine_run_result r = engine_run({dir, "--eval", "scripts/plain.rb", "--no-tick"}, 30000);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[:zork, [5]]\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[:zork, [nil]]"), std::string::npos) << r.out;
    engine_remove_tree(dir);
}

// Closures made by top-level code (the runtime's own image among them) keep their variables
// when the next top-level run starts and the stack later grows: a full collection after every
// step never meets an environment left pointing at the old stack.
TEST(EngineInterpreter, TopLevelClosuresSurviveStackGrowthUnderAFullCollectionEveryStep)
{
    for (int run = 0; run < 5; run++) {
        std::string dir = engine_temp_game("gc_top_level");
        engine_run_result r = engine_run({dir}, 60000, {"LOOM_GC_STRESS=1"});
        ASSERT_EQ(r.term_signal, 0) << "run " << run << "\n" << r.err;
        EXPECT_EQ(r.exit_code, 0) << "run " << run << "\n" << r.err;
        EXPECT_EQ(engine_read_file(dir + "/report.txt"), "gold=25") << r.out;
        engine_remove_tree(dir);
    }
}
