// Whole-engine runs: the executable boots fixture games headless and ticks them.
#include <gtest/gtest.h>

#include <signal.h>

#include "engine_runner.h"

TEST(EngineGames, FixtureGameTicksWritesAFileAndQuits)
{
    std::string dir = engine_temp_game("host_run");
    engine_run_result r = engine_run({dir, "--set", "renderer.fullscreen", "true", "--windowed"}, 30000);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string report = engine_read_file(dir + "/report.txt");
    EXPECT_NE(report.find("ticks=30"), std::string::npos) << report;
    EXPECT_NE(report.find("tick_count=29"), std::string::npos) << report;
    EXPECT_NE(report.find("gameid=host_run"), std::string::npos) << report;
    // --windowed came after --set, so it wins.
    EXPECT_NE(report.find("fullscreen=false"), std::string::npos) << report;
    EXPECT_NE(r.out.find("Game ID: host_run"), std::string::npos) << r.out;
    engine_remove_tree(dir);
}

TEST(EngineGames, ExceptionInTickIsReportedAndTheEngineLivesOn)
{
    std::string dir = engine_temp_game("host_raise");
    bool alive_after_raise = false;
    engine_run_result r = engine_run({dir}, 30000, [&](pid_t pid) {
        for (int i = 0; i < 1000 && !engine_file_exists(dir + "/alive.txt"); i++) usleep(10000);
        usleep(1500000);
        alive_after_raise = kill(pid, 0) == 0;
        kill(pid, SIGTERM);
    });
    EXPECT_TRUE(alive_after_raise);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_NE(r.out.find("boom from tick 3"), std::string::npos) << r.out;
    engine_remove_tree(dir);
}

TEST(EngineGames, MetadataWithoutRequiredKeysStillRuns)
{
    std::string dir = engine_temp_game("host_run");
    engine_write_file(dir + "/metadata/game_metadata.txt", "gameid=partial_meta\njunk line without equals\n=starts with equals\n");
    engine_run_result r = engine_run({dir}, 30000);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Metadata file does not have all required fields!"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Invalid metadata on line 2, ignored"), std::string::npos) << r.out;
    EXPECT_NE(engine_read_file(dir + "/report.txt").find("gameid=partial_meta"), std::string::npos);
    engine_remove_tree(dir);
}

TEST(EngineGames, PublishingKeyInMetadataEndsWithStatusOne)
{
    std::string dir = engine_temp_game("host_run");
    engine_write_file(dir + "/metadata/game_metadata.txt",
                      "devid=a\ndevtitle=b\ngameid=steam_key\ngametitle=c\nversion=1\nSTEAM.appid=123\n");
    engine_run_result r = engine_run({dir}, 30000);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("Steam publishing details in game_metadata.txt line 6!"), std::string::npos) << r.out;
    EXPECT_FALSE(engine_file_exists(dir + "/report.txt"));
    engine_remove_tree(dir);
}

TEST(EngineGames, AudioEntriesPlayReportTheirLengthAndEnd)
{
    std::string dir = engine_temp_game("host_audio");
    engine_run_result r = engine_run({dir}, 30000);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string report = engine_read_file(dir + "/report.txt");
    // 4,410 frames at 44.1 kHz: a tenth of a second, gone well before tick 40.
    EXPECT_NE(report.find("length=0.1"), std::string::npos) << report;
    EXPECT_NE(report.find("has_cptr=true"), std::string::npos) << report;
    EXPECT_NE(report.find("tone_gone=true"), std::string::npos) << report;
    EXPECT_NE(report.find("one_shot_seen=true"), std::string::npos) << report;
    EXPECT_NE(report.find("one_shot_gone=true"), std::string::npos) << report;
    engine_remove_tree(dir);
}

TEST(EngineGames, ATestRunThatFailsEndsWithANonZeroStatus)
{
    // A missing test file, and a test file that raises: neither may look like a passing run.
    std::string dir = engine_temp_game("host_run");
    engine_run_result missing = engine_run({dir, "--test", "tests/none.rb"}, 30000);
    EXPECT_EQ(missing.exit_code, 1) << missing.out << missing.err;
    EXPECT_NE(missing.out.find("--test switch found. Executing code inside of =tests/none.rb=."), std::string::npos) << missing.out;
    EXPECT_NE(missing.err.find("--test file does not exist: tests/none.rb"), std::string::npos) << missing.err;

    engine_write_file(dir + "/tests/raises.rb", "raise 'a failing test file'\n");
    engine_run_result raising = engine_run({dir, "--test", "tests/raises.rb"}, 30000);
    EXPECT_EQ(raising.exit_code, 1) << raising.out << raising.err;
    EXPECT_NE(raising.err.find("a failing test file"), std::string::npos) << raising.err;
    engine_remove_tree(dir);
}

TEST(EngineGames, AConsoleLineThatNeverEndsDoesNotKeepTheEngineFromQuitting)
{
    std::string dir = engine_temp_game("console_hang");
    bool hanging = false;
    auto start = std::chrono::steady_clock::now();
    auto asked = start;
    engine_run_result r = engine_run({dir}, 30000, [&](pid_t pid) {
        for (int i = 0; i < 1000 && !engine_file_exists(dir + "/hanging.txt"); i++) usleep(10000);
        hanging = engine_file_exists(dir + "/hanging.txt");
        usleep(500000);
        asked = std::chrono::steady_clock::now();
        // SDL turns SIGTERM into the window's quit request.
        kill(pid, SIGTERM);
    });
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_TRUE(hanging);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("did not finish its step within 5 seconds"), std::string::npos) << r.err;
    EXPECT_GE(took, 4500);
    EXPECT_LT(took, 15000);
    engine_remove_tree(dir);
}
