// Whole-engine runs that must end well when the game does not: a tick that never returns, a
// process stopped in the middle of a save.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>

#include "engine_runner.h"

// The grace period is 2 s; the process must be gone within 3 s. Sanitizer builds run the
// engine several times slower, so they get more time to end.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define RELIABILITY_SLOW_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define RELIABILITY_SLOW_BUILD 1
#endif
#endif
#ifdef RELIABILITY_SLOW_BUILD
const int QUIT_WITHIN_MS = 6000;
#else
const int QUIT_WITHIN_MS = 3000;
#endif

TEST(EngineReliability, QuitWhileTheTickIsStuckEndsTheProcessWithinTheGracePeriod)
{
    std::string dir = engine_temp_game("stuck_tick");
    bool stuck = false;
    std::chrono::steady_clock::time_point asked;
    engine_run_result r = engine_run({dir}, 10000, [&](pid_t pid) {
        for (int i = 0; i < 1000 && !(stuck = engine_file_exists(dir + "/stuck.txt")); i++) usleep(10000);
        asked = std::chrono::steady_clock::now();
        kill(pid, SIGTERM);
    });
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    ASSERT_TRUE(stuck) << r.out << r.err;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_GT(r.exit_code, 0);
    EXPECT_LT(took.count(), QUIT_WITHIN_MS);
    const std::string line = "The game did not answer the request to quit within 2 seconds";
    size_t at = r.out.find(line);
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(line, at + 1), std::string::npos) << "said once";
    // The log is flushed to the end.
    EXPECT_NE(r.out.find("Logging shutting down", at), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    engine_remove_tree(dir);
}

// ---- state files --------------------------------------------------------------------------

// The file size limit stops the engine (SIGXFSZ) in the middle of writing a save of 8 MB: the
// save it was replacing must still be there, whole.
TEST(EngineReliability, AnEngineStoppedInTheMiddleOfASaveKeepsThePreviousSave)
{
    std::string dir = engine_temp_game("state_saves");
    bool saved = false;
    engine_run_result r = engine_run({dir}, 20000, [&](pid_t pid) {
        for (int i = 0; i < 1000 && !(saved = engine_file_exists(dir + "/saved.txt")); i++) usleep(10000);
        struct rlimit limit = {4 << 20, 4 << 20};
        prlimit(pid, RLIMIT_FSIZE, &limit, nullptr);
        engine_write_file(dir + "/go.txt", "go");
    });
    ASSERT_TRUE(saved) << r.out << r.err;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.term_signal, SIGXFSZ) << "the big save was cut short";
    EXPECT_FALSE(engine_file_exists(dir + "/done.txt"));
    std::string text = engine_read_file(dir + "/game_state.txt");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.back(), '}');
    EXPECT_NE(text.find(":blob=>\"first\""), std::string::npos) << text.substr(0, 200);
    engine_remove_tree(dir);
}
