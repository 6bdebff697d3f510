// The Ruby world of a game through the whole engine: the ruby_world fixture builds state and
// entities, saves and loads them, keeps save data, raises on purpose, reboots from its exception
// handler and, in its second VM, loads the saved state again and resets.
#include <gtest/gtest.h>

#include "engine_runner.h"

TEST(EngineRubyWorld, StateSurvivesSaveLoadExceptionAndReboot)
{
    std::string dir = engine_temp_game("ruby_world");
    engine_run_result r = engine_run({dir}, 40000);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

    std::string first = engine_read_file(dir + "/first_life.txt");
    for (const char *line : {"loaded_class=Loom::OpenEntity", "shared=true", "player=10,25", "boss=Loom::StrictEntity,50", "untouched=false"})
        EXPECT_NE(first.find(line), std::string::npos) << line << "\n" << first;

    std::string error = engine_read_file(dir + "/errors/last.txt");
    EXPECT_NE(error.find("* EXCEPTION: deliberate failure at stage 4"), std::string::npos) << error;
    EXPECT_NE(error.find("app/main.rb:"), std::string::npos) << "the report carries the game's backtrace: " << error;
    // Exception dumps go to the game's own folder, not one shared by every game of the executable.
    std::string dump = engine_read_file(dir + "/logs/exceptions/current.txt");
    EXPECT_EQ(dump.rfind("# * EXCEPTION: deliberate failure at stage 4", 0), 0u) << dump;
    EXPECT_NE(dump.find("Game State:\n"), std::string::npos) << dump;
    EXPECT_NE(r.out.find("* EXCEPTION: deliberate failure at stage 4"), std::string::npos) << r.out;

    std::string report = engine_read_file(dir + "/report.txt");
    for (const char *line : {"lives=2", "second_life_loaded=25,true", "save_data=42",
                             "strict_error=* ERROR: The *strict* entity with name :boss doesn't have the property mana.",
                             "tick_after_reset=1", "after_reset=true,true"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    EXPECT_TRUE(engine_file_exists(dir + "/game_state.txt"));
    engine_remove_tree(dir);
}

TEST(EngineRubyWorld, NoTickEvalRunsTheFileAndQuits)
{
    std::string dir = engine_temp_game("ruby_world");
    engine_write_file(dir + "/scripts/once.rb", "$loom.write_file 'evaluated.txt', 'yes'\n");
    engine_run_result r = engine_run({dir, "--eval", "scripts/once.rb", "--no-tick"}, 30000);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(engine_read_file(dir + "/evaluated.txt"), "yes");
    EXPECT_FALSE(engine_file_exists(dir + "/first_life.txt")) << "the game did not tick";
    EXPECT_NE(r.out.find("--no-tick switch found. Exiting."), std::string::npos) << r.out;
    engine_remove_tree(dir);
}
