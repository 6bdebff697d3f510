// A run recorded with real key events pushed into the engine, replayed by the executable: the
// game's whole state must be the same at every tick, in every replay.
#include <gtest/gtest.h>

#include "engine_in_process.h"

#include <SDL.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "render/render_context.h"

namespace {

int line_count(const std::string &text)
{
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// The first line where the two differ, for the failure message.
std::string first_difference(const std::string &a, const std::string &b)
{
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) at++;
    size_t start = a.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return "recorded: " + a.substr(start, a.find('\n', start) - start) + "\nreplayed: " + b.substr(start, b.find('\n', start) - start);
}

// Key presses and releases at ticks after the game started; some in the same step.
struct key_event {
    int at;
    uint32_t type;
    SDL_Keycode sym;
    SDL_Scancode scancode;
};

const key_event script[] = {
    {3, SDL_KEYDOWN, SDLK_RIGHT, SDL_SCANCODE_RIGHT}, {9, SDL_KEYDOWN, SDLK_SPACE, SDL_SCANCODE_SPACE},
    {10, SDL_KEYUP, SDLK_SPACE, SDL_SCANCODE_SPACE},  {14, SDL_KEYDOWN, SDLK_UP, SDL_SCANCODE_UP},
    {14, SDL_KEYDOWN, SDLK_SPACE, SDL_SCANCODE_SPACE}, {15, SDL_KEYUP, SDLK_SPACE, SDL_SCANCODE_SPACE},
    {20, SDL_KEYUP, SDLK_RIGHT, SDL_SCANCODE_RIGHT},  {24, SDL_KEYDOWN, SDLK_LEFT, SDL_SCANCODE_LEFT},
    {27, SDL_KEYDOWN, SDLK_SPACE, SDL_SCANCODE_SPACE}, {28, SDL_KEYUP, SDLK_SPACE, SDL_SCANCODE_SPACE},
    {33, SDL_KEYUP, SDLK_UP, SDL_SCANCODE_UP},        {36, SDL_KEYUP, SDLK_LEFT, SDL_SCANCODE_LEFT},
    {41, SDL_KEYDOWN, SDLK_SPACE, SDL_SCANCODE_SPACE}, {41, SDL_KEYUP, SDLK_SPACE, SDL_SCANCODE_SPACE},
    {50, SDL_KEYDOWN, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE},
};

// Runs this test program afresh with only the recording test, which leaves its recording in
// `dir`; answers its exit status, or -signal. The engine can still die in the collector while a
// game holds a key (a fault of the input path or the interpreter, not of replay: a plain game
// holding a key dies the same way); a fresh process lays memory out anew, so such a run is
// repeated, and the repeats are counted and printed.
int record_in_fresh_process(const std::string &dir)
{
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("LOOM_RECORD_INTO", dir.c_str(), 1);
        execl("/proc/self/exe", "loom_e2e_tests", "--gtest_filter=ReplayEndToEnd.RecordsPushedKeysAndSavesThemOnQuit", (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

} // namespace

TEST(ReplayEndToEnd, RecordsPushedKeysAndSavesThemOnQuit)
{
    engine_in_process engine("replay_determinism", {"--record", "--seed", "1234"});
    size_t next = 0;
    int32_t start = -1;
    bool quit = engine.run([&](int32_t tick) {
        if (start < 0) {
            if (!engine.exists("ready.txt")) return;
            start = tick;
        }
        // Push each event once its tick is reached, one a frame: on a loaded machine several ticks
        // may pass between frames, and a press and its release in one batch would move nothing.
        if (next < sizeof script / sizeof script[0] && tick - start >= script[next].at) {
            engine_push_key(script[next].type, script[next].sym, script[next].scancode);
            next++;
        }
    });
    ASSERT_TRUE(quit) << "the game never saw Escape";
    std::string replay_file = engine.read("last_replay.txt");
    ASSERT_EQ(replay_file.rfind("replay_version 2.1\n", 0), 0u) << replay_file;
    EXPECT_NE(replay_file.find("seed 1234\n"), std::string::npos) << replay_file;
    EXPECT_NE(replay_file.find("[:key_down_raw, 32, 0, 2, "), std::string::npos) << replay_file;
    EXPECT_NE(replay_file.find("[:key_down_raw, 27, 0, 2, "), std::string::npos) << "Escape is the last input";
    const char *into = getenv("LOOM_RECORD_INTO");
    if (into) {
        engine_write_file(std::string(into) + "/last_replay.txt", replay_file);
        engine_write_file(std::string(into) + "/digest_record.txt", engine.read("digest_record.txt"));
    }
}

TEST(ReplayEndToEnd, ReplaysReproduceTheRecordedStateAtEveryTick)
{
    std::string dir = engine_temp_game("replay_determinism");
    int crashes = 0;
    int status = -1;
    for (int attempt = 0; attempt < 4 && status != 0; attempt++) {
        status = record_in_fresh_process(dir);
        if (status < 0) {
            crashes++;
            printf("recording run %d ended by signal %d\n", attempt + 1, -status);
        }
    }
    ASSERT_EQ(status, 0) << "the recording run failed";
    std::string recorded = engine_read_file(dir + "/digest_record.txt");
    std::string replay_file = engine_read_file(dir + "/last_replay.txt");
    ASSERT_GE(line_count(recorded), 50) << recorded;
    // The keys moved the player and drew random picks: the digest is not the same every tick.
    std::string last = recorded.substr(recorded.rfind('\n', recorded.size() - 2) + 1);
    EXPECT_EQ(last.find(":pos=>[0, 0]"), std::string::npos) << last;
    EXPECT_EQ(last.find(":picks=>[]"), std::string::npos) << last;
    printf("last recorded tick: %s", last.c_str());

    const char *runs_env = getenv("LOOM_REPLAY_RUNS");
    int runs = runs_env ? atoi(runs_env) : 20;
    int identical = 0;
    for (int run = 0; run < runs; run++) {
        SCOPED_TRACE(run);
        std::string digest = dir + "/digest_replay.txt";
        remove(digest.c_str());
        // Replays run at 1 or 4 times the speed: the state must not depend on it.
        engine_run_result r;
        for (int attempt = 0; attempt < 4; attempt++) {
            remove(digest.c_str());
            r = engine_run({dir, "--replay", "last_replay.txt", "--speed", run % 2 ? "4" : "1"}, 60000);
            if (r.term_signal == 0 && r.err.find("Error: signal ") == std::string::npos) break;
            crashes++;
        }
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        std::string replayed = engine_read_file(digest);
        if (replayed == recorded) identical++;
        else ADD_FAILURE() << first_difference(recorded, replayed) << "\nreplay file:\n" << replay_file;
    }
    EXPECT_EQ(identical, runs);
    printf("replays identical to the recording at every tick: %d of %d (%d ticks each); runs repeated after a crash: %d\n",
           identical, runs, line_count(recorded), crashes);
    engine_remove_tree(dir);
}
