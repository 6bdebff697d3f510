// Outside programs run from an argument list: a bounded run ends at its deadline whatever the
// program does with its output, leaves nothing it started behind, and keeps a capped output.
#include <gtest/gtest.h>

#include <SDL.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/spawn.h"
#include "test_support.h"

namespace {

struct spawn_dir {
    char path[64] = "/tmp/loom_spawn_XXXXXX";
    spawn_dir() { EXPECT_NE(mkdtemp(path), nullptr); }
    ~spawn_dir() { std::filesystem::remove_all(path); }
    std::string file(const char *name) const { return std::string(path) + "/" + name; }
};

// The pid a script wrote into a file of the folder; 0 when it wrote none.
pid_t written_pid(const spawn_dir &d, const char *name)
{
    std::string text = test_read_file(d.file(name));
    return text.empty() ? 0 : (pid_t)atoi(text.c_str());
}

// True once the process is gone (or a zombie of someone else's: it no longer runs).
bool gone(pid_t pid)
{
    if (pid <= 0) return false;
    for (int i = 0; i < 100; i++) {
        if (kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::string stat = test_read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
        SDL_Delay(10);
    }
    return false;
}

spawn_result run_script(const spawn_dir &d, const char *script, int timeout_ms, size_t max_output, double *seconds)
{
    const char *argv[] = {"sh", "-c", script, nullptr};
    spawn_options options = {d.path, true, timeout_ms, max_output, nullptr};
    spawn_result r;
    int error = 0;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(spawn_run(argv, &options, &r, &error)) << error;
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

}  // namespace

// Each script leaves its own pid in "self" and a background child's in "child".
TEST(Spawn, ABoundedRunEndsAtItsDeadlineAndLeavesNothingRunning)
{
    struct bounded_case {
        const char *what;
        const char *script;
        bool timed_out;
        const char *output;
    } cases[] = {
        {"closes its output and never exits", "echo $$ > self; echo bye; exec >&- 2>&-; sleep 30 & echo $! > child; wait",
         true, "bye\n"},
        {"keeps its output open in a child", "echo $$ > self; sleep 30 & echo $! > child; echo started; wait", true,
         "started\n"},
        {"exits at once, its child running on with its output closed",
         "echo $$ > self; sleep 30 >/dev/null 2>&1 & echo $! > child; echo done", false, "done\n"},
    };
    for (const bounded_case &c : cases) {
        SCOPED_TRACE(c.what);
        spawn_dir d;
        double seconds = 0;
        spawn_result r = run_script(d, c.script, 400, 0, &seconds);
        EXPECT_LT(seconds, 5.0);
        EXPECT_EQ(r.timed_out, c.timed_out);
        EXPECT_EQ(std::string(r.output ? r.output : ""), c.output);
        EXPECT_EQ(r.exit_status, c.timed_out ? 128 + SIGKILL : 0);
        EXPECT_TRUE(gone(written_pid(d, "self")));
        EXPECT_TRUE(gone(written_pid(d, "child"))) << "the program's child outlived the run";
        SDL_free(r.output);
    }
}

TEST(Spawn, OutputBeyondTheCapIsReadAndDroppedNotKept)
{
    spawn_dir d;
    double seconds = 0;
    // 32 MiB: far past the pipe's buffer, so a reader that stopped reading would block the writer.
    spawn_result r = run_script(d, "head -c 33554432 /dev/zero | tr '\\0' x; echo end >&2", 20000, 65536, &seconds);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.len, 65536u);
    EXPECT_EQ(r.total, 33554432u + 4u);
    EXPECT_EQ(std::string(r.output, 3), "xxx");
    EXPECT_EQ(r.output[r.len], '\0');
    SDL_free(r.output);

    // Without a cap everything is kept.
    r = run_script(d, "head -c 100000 /dev/zero | tr '\\0' y", 20000, 0, &seconds);
    EXPECT_EQ(r.len, 100000u);
    EXPECT_EQ(r.total, 100000u);
    SDL_free(r.output);
}

TEST(Spawn, AProgramThatCannotStartSaysWhy)
{
    const char *missing[] = {"loom-no-such-program", nullptr};
    spawn_options options = {nullptr, true, 1000, 0, nullptr};
    spawn_result r;
    int error = 0;
    EXPECT_FALSE(spawn_run(missing, &options, &r, &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(r.output, nullptr);
    const char *empty[] = {"", nullptr};
    EXPECT_FALSE(spawn_run(empty, &options, &r, &error));
    EXPECT_EQ(error, EINVAL);
}
