// A quit signal ends the engine within two seconds whatever state it finds, and the window keeps
// presenting frames however far the render thread falls behind: whole-engine runs on fixture
// games, in the states that used to hold the engine (a render thread that never caught up, a
// tick opening a FIFO, standard output that nobody reads).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine_runner.h"
#include "xvfb_server.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define QUIT_SLOW_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define QUIT_SLOW_BUILD 1
#endif
#endif
#ifdef QUIT_SLOW_BUILD
const int QUIT_WITHIN_MS = 6000;
#else
const int QUIT_WITHIN_MS = 2000;
#endif

namespace {

using steady = std::chrono::steady_clock;

long long ms_since(steady::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - t).count();
}

// An engine run whose standard output goes where the test says (a pipe it never reads, say).
struct engine_process {
    pid_t pid = -1;
    int status = 0;
    std::string err_path;

    void start(const std::vector<std::string> &args, int out_fd, const std::vector<std::string> &extra_env = {})
    {
        char err_tmpl[] = "/tmp/quillmoss-err-XXXXXX";
        int err_fd = mkstemp(err_tmpl);
        err_path = err_tmpl;
        pid = engine_spawn(args, out_fd, err_fd, extra_env);
        close(err_fd);
    }

    // Sends the signal and waits for the end: the milliseconds it took, or -1 when it did not
    // end within `limit_ms` (it is then killed).
    long long quit(int sig, int limit_ms)
    {
        auto asked = steady::now();
        kill(pid, sig);
        for (;;) {
            if (waitpid(pid, &status, WNOHANG) == pid) return ms_since(asked);
            if (ms_since(asked) > limit_ms) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            usleep(2000);
        }
    }

    int exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    std::string err() const { return engine_read_file(err_path); }
    ~engine_process()
    {
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        if (!err_path.empty()) unlink(err_path.c_str());
    }
};

// The log the engine writes beside its executable, emptied first.
std::string fresh_log_path(const std::string &gameid)
{
    std::string exe = QUILLMOSS_EXE;
    std::string log = exe.substr(0, exe.rfind('/')) + "/logs/" + gameid + ".log";
    remove(log.c_str());
    return log;
}

bool wait_until(int timeout_ms, const std::function<bool()> &done)
{
    auto start = steady::now();
    while (!done()) {
        if (ms_since(start) > timeout_ms) return false;
        usleep(10000);
    }
    return true;
}

int read_int(const std::string &path)
{
    std::string text = engine_read_file(path);
    return text.empty() ? -1 : atoi(text.c_str());
}

double median_of(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

// A game that redraws 32 render targets of 640x360 every tick is more than the render thread can
// draw at 60 frames a second: it falls behind, and still presents frames every second, drawing
// of the scenes it skips only what the newest can show. Once the game draws 4 targets again the
// window follows it at a rate that shows the lighter load (or near the simulation's rate on a
// machine fast enough for 32), and a quit signal ends the engine as usual while it is behind
// again.
TEST(EngineQuit, AWindowBehindOnRenderTargetsKeepsPresentingAndQuitsInTime)
{
    xvfb_server x;
    x.start();
    ASSERT_FALSE(x.display.empty()) << "Xvfb could not be started (Debian package xvfb)";
    std::string dir = engine_temp_game("render_targets_each_tick");
    std::string log = fresh_log_path("render_targets_each_tick");
    // Frames per second as Mesa counts them, one a line (GALLIUM_HUD=fps dumped every second; a
    // second without a presented frame writes no line).
    std::string hud = dir + "/hud";
    engine_write_file(hud + "/.keep", "");
    engine_write_file(dir + "/n.txt", "32");
    engine_process engine;
    int out = open("/dev/null", O_WRONLY);
    engine.start({dir}, out,
                 {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "GALLIUM_HUD=fps", "GALLIUM_HUD_PERIOD=1",
                  "GALLIUM_HUD_DUMP_DIR=" + hud});
    close(out);
    ASSERT_GT(engine.pid, 0);
    ASSERT_TRUE(engine_wait_for_file(dir + "/ready.txt", 20000)) << engine.err();
    auto seen = [&](const std::string &n) { return engine_read_file(dir + "/n_seen.txt").rfind(n + " ", 0) == 0; };
    // The frame rates Mesa writes during the next `seconds`.
    auto rates_over = [&](int seconds) {
        size_t from = engine_read_numbers(hud + "/fps").size();
        usleep(seconds * 1000000);
        std::vector<double> rates = engine_read_numbers(hud + "/fps");
        rates.erase(rates.begin(), rates.begin() + (long)std::min(from, rates.size()));
        return rates;
    };
    ASSERT_TRUE(wait_until(10000, [&] { return seen("32"); }));

    // Behind: 6 seconds at 32 targets.
    std::vector<double> behind = rates_over(6);

    // Back to 4 targets: within 4 seconds the window shows the lighter load.
    engine_write_file(dir + "/n.txt", "4");
    ASSERT_TRUE(wait_until(10000, [&] { return seen("4"); }));
    std::vector<double> light = rates_over(4);

    // Behind again, then a quit signal.
    engine_write_file(dir + "/n.txt", "32");
    ASSERT_TRUE(wait_until(10000, [&] { return seen("32"); }));
    usleep(2000000);
    long long took = engine.quit(SIGTERM, 20000);

    EXPECT_GE(behind.size(), 4u) << "seconds with a presented frame out of 6 at 32 targets: " << ::testing::PrintToString(behind);
    double light_best = light.empty() ? 0 : *std::max_element(light.begin(), light.end());
    // Clearly faster than at 32 targets, or near the simulation's 60 ticks a second.
    EXPECT_GE(light_best, std::max(8.0, std::min(1.5 * median_of(behind), 45.0)))
        << "at 32 targets " << ::testing::PrintToString(behind) << ", back at 4 " << ::testing::PrintToString(light);
    EXPECT_GE(took, 0) << "still running 20 s after SIGTERM";
    EXPECT_LT(took, QUIT_WITHIN_MS);
    EXPECT_EQ(engine.exit_code(), 0) << engine.err();
    std::string text = engine_read_file(log);
    EXPECT_EQ(text.find("FatalError"), std::string::npos) << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    engine_remove_tree(dir);
}

// A tick that opens a game file after it became a FIFO (its data file, read every 30 ticks, and
// app/main.rb, which hot reload watches) no longer waits there for a writer, holding the file
// system's lock: the game goes on, and a quit signal ends it as usual.
TEST(EngineQuit, AQuitSignalEndsTheEngineAfterGameFilesBecameFifos)
{
    std::string dir = engine_temp_game("tick_counter");
    std::string log = fresh_log_path("tick_counter");
    engine_process engine;
    int out = open("/dev/null", O_WRONLY);
    engine.start({dir}, out);
    close(out);
    ASSERT_GT(engine.pid, 0);
    ASSERT_TRUE(wait_until(20000, [&] { return read_int(dir + "/tick.txt") >= 60; })) << engine.err();
    ASSERT_EQ(remove((dir + "/app/main.rb").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/app/main.rb").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((dir + "/level.txt").c_str(), 0644), 0);
    int swapped_at = read_int(dir + "/tick.txt");
    // Hot reload looks at the file within a second or two; the game ticks on meanwhile.
    bool ticking = wait_until(10000, [&] { return read_int(dir + "/tick.txt") >= swapped_at + 180; });
    long long took = engine.quit(SIGTERM, 20000);
    EXPECT_TRUE(ticking) << "the game stopped once its files were FIFOs";
    EXPECT_GE(took, 0) << "still running 20 s after SIGTERM";
    EXPECT_LT(took, QUIT_WITHIN_MS);
    EXPECT_EQ(engine.exit_code(), 0) << engine.err();
    std::string text = engine_read_file(log);
    EXPECT_EQ(text.find("FatalError"), std::string::npos) << text;
    EXPECT_NE(text.find("Logging shutting down"), std::string::npos) << text;
    engine_remove_tree(dir);
}

// Standard output is a pipe that nobody reads while the game prints 1.3 MB a second: the log
// drops what the pipe cannot take instead of waiting for it, says how much in the log file, and
// a quit signal ends the engine as usual.
TEST(EngineQuit, AQuitSignalEndsTheEngineWhileNobodyReadsStandardOutput)
{
    std::string dir = engine_temp_game("prints_a_lot");
    std::string log = fresh_log_path("prints_a_lot");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    engine_process engine;
    engine.start({dir}, fds[1]);
    close(fds[1]);
    ASSERT_GT(engine.pid, 0);
    ASSERT_TRUE(engine_wait_for_file(dir + "/ready.txt", 20000)) << engine.err();
    // Long enough for the pipe and the log's own buffer to fill several times over.
    usleep(3000000);
    long long took = engine.quit(SIGTERM, 20000);
    close(fds[0]);
    EXPECT_GE(took, 0) << "still running 20 s after SIGTERM";
    EXPECT_LT(took, QUIT_WITHIN_MS);
    EXPECT_EQ(engine.exit_code(), 0) << engine.err();
    std::string text = engine_read_file(log);
    size_t said = text.find("Standard output did not take ");
    EXPECT_NE(said, std::string::npos) << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    EXPECT_NE(text.find(" log lines in time; the log file has them.", said), std::string::npos);
    EXPECT_NE(text.find("Logging shutting down", said), std::string::npos);
    EXPECT_EQ(text.find("FatalError"), std::string::npos);
    engine_remove_tree(dir);
}
