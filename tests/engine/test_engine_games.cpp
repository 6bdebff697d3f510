// Whole-engine runs: the executable boots fixture games headless and ticks them.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>

#include "engine_runner.h"

// Each test builds a throwaway game folder, starts the engine on it as a separate process, and
// judges the run by its exit status, its two output streams and the files left in the folder.
// Tests that must act on a live engine pass a callback that receives the process id, waits for a
// marker file written during the run, and then signals the process. The callbacks store what they
// saw in captured locals, which are checked after engine_run returns. The folder is the channel
// between game and test, so it is removed last, after its files have been read.
TEST(EngineGames, FixtureGameTicksWritesAFileAndQuits)
{
    std::string dir = engine_temp_game("host_run");
    engine_run_result r = engine_run({dir, "--set", "renderer.fullscreen", "true", "--windowed"}, 30000);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string report = engine_read_file(dir + "/report.txt");
    // Thirty ticks and a final count of 29 belong together: the count starts at zero, so the
    // thirtieth tick is number 29.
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
    // All three start false, so a callback that never runs, or a wait that fails, shows up as a
    // failed expectation.
    bool raised = false, ticked_after_raise = false, alive_after_raise = false;
    // Generous waits: under ThreadSanitizer the engine runs several times slower.
    engine_run_result r = engine_run({dir}, 120000, [&](pid_t pid) {
        raised = engine_wait_for_file(dir + "/raising.txt", 50000);
        // The game is paused by the exception; a fixed main.rb is reloaded and ticks again.
        // Written beside it and renamed into place, so the reload never reads a half-written file.
        std::string main_rb = dir + "/app/main.rb";
        std::string fixed_rb = dir + "/app/main.rb.new";
        // Only the replacement tick writes after_raise.txt, so that file appearing proves both
        // that the new source was loaded and that ticking resumed.
        engine_write_file(fixed_rb, "def tick args\n  $loom.write_file('after_raise.txt', 'fixed')\nend\n");
        // The time is set before the rename, which keeps it, so main.rb never appears with an
        // earlier stamp. Five seconds past the old file's time makes the change visible even where
        // file times are coarse.
        std::filesystem::last_write_time(fixed_rb, std::filesystem::last_write_time(main_rb) + std::chrono::seconds(5));
        std::filesystem::rename(fixed_rb, main_rb);
        ticked_after_raise = engine_wait_for_file(dir + "/after_raise.txt", 50000);
        // Signal 0 delivers nothing and only asks whether the process exists, so this has to come
        // before the SIGTERM below.
        alive_after_raise = kill(pid, 0) == 0;
        kill(pid, SIGTERM);
    });
    EXPECT_TRUE(raised);
    EXPECT_TRUE(ticked_after_raise);
    EXPECT_TRUE(alive_after_raise);
    // Exit status 0 together with no terminating signal means the engine handled SIGTERM as an
    // orderly quit instead of being killed by it.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_NE(r.out.find("boom from tick 3"), std::string::npos) << r.out;
    engine_remove_tree(dir);
}

TEST(EngineGames, AnExceptionInAHelperShowsTheGamesFileAndLineFirst)
{
    std::string dir = engine_temp_game("helper_raise");
    engine_run_result r = engine_run({dir}, 30000, [&](pid_t pid) {
        // Polls every 10 ms, at most 1000 times, so about ten seconds. The loop also ends when the
        // file never comes; SIGTERM is sent either way and the checks below then fail.
        for (int i = 0; i < 1000 && !engine_file_exists(dir + "/errors/last.txt"); i++) usleep(10000);
        kill(pid, SIGTERM);
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The misspelt name is the mistake being reported, so it must stay as it is. The position
    // found here is where the later searches start, which keeps earlier output from matching.
    size_t message = r.out.find("* ERROR: :outptus method missing on ~Loom::Args~, did you mean outputs?");
    ASSERT_NE(message, std::string::npos) << r.out;
    // The backtrace is written as lines; the game's frames lead, the engine's follow by their
    // path inside the engine, never a path of the machine that built it.
    size_t helper = r.out.find("\n         *** app/lib/hud.rb:2:in draw_hud\n", message);
    // The leading line break and the exact indentation tie the match to a frame on a line of its
    // own.
    size_t tick = r.out.find("\n         *** app/main.rb:7:in tick\n", message);
    size_t engine = r.out.find("*** quill/", message);
    // These three must stop the test, because npos is the largest size_t: a missing engine frame
    // would otherwise satisfy the check that tick comes before engine.
    ASSERT_NE(helper, std::string::npos) << r.out;
    ASSERT_NE(tick, std::string::npos) << r.out;
    ASSERT_NE(engine, std::string::npos) << r.out;
    EXPECT_LT(helper, tick);
    EXPECT_LT(tick, engine);
    EXPECT_NE(r.out.find("*** quill/runtime/tick.rb:", message), std::string::npos) << r.out;
    // LOOM_SOURCE_DIR has to be a string literal, since it is joined to the next one at compile
    // time. The search covers the whole output, not just the part after the message.
    EXPECT_EQ(r.out.find(LOOM_SOURCE_DIR "/quill/"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\\n", message), std::string::npos) << "line breaks are not escaped: " << r.out;
    // The reports are in the game's own folder.
    EXPECT_NE(engine_read_file(dir + "/errors/last.txt").find(":outptus method missing"), std::string::npos);
    EXPECT_NE(engine_read_file(dir + "/logs/exceptions/current.txt").find("Game State:"), std::string::npos);
    EXPECT_NE(engine_read_file(dir + "/logs/exceptions/game_state_2.txt").find(":ticks=>3"), std::string::npos)
        << engine_read_file(dir + "/logs/exceptions/game_state_2.txt");
    // Start-up without a sound card says in one line where the sound goes, and nothing on stderr.
    EXPECT_NE(r.out.find("[Audio] Audio device: "), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("ALSA lib"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("AL lib"), std::string::npos) << r.err;
    engine_remove_tree(dir);
}

// The samples are what a new user copies first: each runs a second of ticks headless without
// an exception, an error, a warning or a deprecation notice.
TEST(EngineGames, SamplesRunCleanOnTheCurrentApi)
{
    for (const char *sample : {"hello", "scene"}) {
        std::string dir = engine_temp_game();
        // The trailing "/." copies the contents of the sample, hidden files included, straight
        // into the existing folder instead of nesting a directory inside it.
        std::string cmd = "cp -r '" + std::string(LOOM_TESTS_DIR) + "/../samples/" + sample + "/.' '" + dir + "/'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        std::string main_rb = engine_read_file(dir + "/app/main.rb");
        ASSERT_FALSE(main_rb.empty()) << sample;
        // The wrapper goes after the sample's source because alias_method needs a tick that
        // already exists. The alias must also precede the new def, or the wrapper would call
        // itself without end. The marker is written after the sample's own tick 60 has returned,
        // so an exception there prevents it.
        engine_write_file(dir + "/app/main.rb", main_rb + R"(
class Object
  alias_method :__sample_tick__, :tick
  def tick args
    __sample_tick__ args
    $loom.write_file "ticked.txt", "60" if Kernel.tick_count == 60
  end
end
)");
        engine_run_result r = engine_run({dir}, 30000, [&](pid_t pid) {
            // Up to 2000 waits of 10 ms give a slow start about twenty seconds.
            for (int i = 0; i < 2000 && !engine_file_exists(dir + "/ticked.txt"); i++) usleep(10000);
            kill(pid, SIGTERM);
        });
        EXPECT_EQ(r.exit_code, 0) << sample << "\n" << r.err;
        // SIGTERM is sent whether or not the wait succeeded, so the exit status alone can't tell a
        // sample that reached tick 60 from one that stalled.
        EXPECT_TRUE(engine_file_exists(dir + "/ticked.txt")) << sample << "\n" << r.out;
        // The first two patterns begin with a line break so that they match a marker at the start
        // of a line, not the same characters inside a message.
        for (const char *unwanted : {"\n! [", "\n# [", "EXCEPTION", "deprecated"})
            EXPECT_EQ(r.out.find(unwanted), std::string::npos) << sample << ": " << unwanted << "\n" << r.out;
        EXPECT_EQ(r.err, "") << sample;
        engine_remove_tree(dir);
    }
}

TEST(EngineGames, MetadataWithoutRequiredKeysStillRuns)
{
    std::string dir = engine_temp_game("host_run");
    engine_write_file(dir + "/metadata/game_metadata.txt", "gameid=partial_meta\njunk line without equals\n=starts with equals\n");
    engine_run_result r = engine_run({dir}, 30000);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Metadata file does not have all required fields! Missing: devid, devtitle, gametitle, version."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Invalid metadata on line 2, ignored"), std::string::npos) << r.out;
    // The report shows that the game really ran, and that the one valid line was still used
    // despite the bad ones around it.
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
    // This fixture writes report.txt in a normal run, so its absence shows that the engine stopped
    // before the game got that far.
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
    // Seen and gone are checked as a pair: an entry that never existed would also count as gone.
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
    // The announcement goes to standard output even for a missing file, while the failure itself
    // goes to standard error.
    EXPECT_NE(missing.out.find("--test switch found. Executing code inside of =tests/none.rb=."), std::string::npos) << missing.out;
    EXPECT_NE(missing.err.find("--test file does not exist: tests/none.rb"), std::string::npos) << missing.err;

    // The same folder serves both runs, so the second differs only in having a test file that
    // exists and raises.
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
    // Given a value here so that the duration below is defined even if the callback never runs.
    auto asked = start;
    engine_run_result r = engine_run({dir}, 30000, [&](pid_t pid) {
        for (int i = 0; i < 1000 && !engine_file_exists(dir + "/hanging.txt"); i++) usleep(10000);
        hanging = engine_file_exists(dir + "/hanging.txt");
        // Half a second more makes sure the console line is well under way, not just starting,
        // when the quit request arrives.
        usleep(500000);
        // Taken before the signal is sent, so the measured time covers the engine's whole wait.
        asked = std::chrono::steady_clock::now();
        // SDL turns SIGTERM into the window's quit request.
        kill(pid, SIGTERM);
    });
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_TRUE(hanging);
    // The engine has to end by itself; reaching the runner's own limit would not count.
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("did not answer SIGTERM within 1.4 seconds"), std::string::npos) << r.err;
    // The lower bound sits 100 ms under the stated 1.4 seconds to allow for timing differences,
    // yet still rules out an immediate exit. The upper bound leaves room for a slow machine.
    EXPECT_GE(took, 1300);
    EXPECT_LT(took, 15000);
    engine_remove_tree(dir);
}
