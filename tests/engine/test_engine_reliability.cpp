// Whole-engine runs that must end well when the game does not: a tick that never returns, a quit
// signal at any moment, a process stopped in the middle of a save.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>

#include "engine_runner.h"
#include "xvfb_server.h"

// A quit signal ends the process within 2 s, whatever holds it up. Sanitizer builds run the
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
const int QUIT_WITHIN_MS = 2000;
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
    const std::string line = "The game did not answer SIGTERM within 1.4 seconds (a tick or a console command that never ends?)";
    size_t at = r.out.find(line);
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(line, at + 1), std::string::npos) << "said once";
    // The log is flushed to the end.
    EXPECT_NE(r.out.find("Logging shutting down", at), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    engine_remove_tree(dir);
}

// A supervisor sends one signal and expects the engine to end, whenever it arrives: at start-up
// too, where a window on a real display flushes SDL's event queue once. Before the engine's
// handler exists (the dynamic loader's time) the signal's default action ends the process; after,
// the game quits normally.
TEST(EngineReliability, OneQuitSignalEndsTheEngineWheneverItArrivesInTheFirst200Ms)
{
    xvfb_server x;
    x.start();
    ASSERT_FALSE(x.display.empty()) << "Xvfb could not be started (Debian package xvfb)";
    std::string dir = engine_temp_game("runs_on");
    for (int ms = 0; ms <= 200; ms += 10) {
        int sig = (ms / 10) % 2 ? SIGINT : SIGTERM;
        SCOPED_TRACE(std::to_string(ms) + " ms, signal " + std::to_string(sig));
        engine_run_result r = engine_run({dir}, 5 * QUIT_WITHIN_MS, [&](pid_t pid) {
            usleep(ms * 1000);
            kill(pid, sig);
        }, {"SDL_VIDEODRIVER=x11", "DISPLAY=" + x.display});
        EXPECT_FALSE(r.timed_out) << r.out;
        EXPECT_TRUE(r.exit_code == 0 || (r.exit_code == -1 && r.term_signal == sig))
            << "exit " << r.exit_code << ", signal " << r.term_signal << "\n" << r.out << r.err;
    }
    engine_remove_tree(dir);
}

// SIGHUP (the terminal that started the engine closed) is a quit like SIGTERM: the game ends
// normally and a recording in progress is saved as a replay.
TEST(EngineReliability, SighupQuitsTheGameAndSavesTheRecording)
{
    std::string dir = engine_temp_game("runs_on");
    bool recording = false;
    engine_run_result r = engine_run({dir, "--record"}, 20000, [&](pid_t pid) {
        for (int i = 0; i < 1000 && !(recording = engine_file_exists(dir + "/replay.temp.txt")); i++) usleep(10000);
        usleep(200 * 1000);
        kill(pid, SIGHUP);
    });
    ASSERT_TRUE(recording) << r.out << r.err;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Logging shutting down"), std::string::npos) << r.out;
    std::string saved = engine_read_file(dir + "/last_replay.txt");
    EXPECT_FALSE(saved.empty()) << "the recording was saved";
    engine_remove_tree(dir);
}

namespace {

// Pixels of the error strip's red background anywhere on the display's screen.
long strip_pixels(const std::string &display)
{
    Display *d = XOpenDisplay(display.c_str());
    if (!d) return 0;
    Window root = DefaultRootWindow(d);
    XWindowAttributes a;
    XGetWindowAttributes(d, root, &a);
    XImage *image = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    long count = 0;
    for (int y = 0; image && y < a.height; y++)
        for (int x = 0; x < a.width; x++) count += (XGetPixel(image, x, y) & 0xFFFFFF) == 0x460000;
    if (image) XDestroyImage(image);
    XCloseDisplay(d);
    return count;
}

} // namespace

// A tick that never returns: after 5 s the log says once where the game is, and the window shows
// it in a red strip over the last frame, while nothing else can draw.
TEST(EngineReliability, ATickStuckForFiveSecondsIsReportedWithItsLineInTheLogAndOnTheWindow)
{
    xvfb_server x;
    x.start();
    ASSERT_FALSE(x.display.empty()) << "Xvfb could not be started (Debian package xvfb)";
    std::string dir = engine_temp_game("stuck_tick");
    std::string exe = QUILLMOSS_EXE;
    std::string log = exe.substr(0, exe.rfind('/')) + "/logs/stuck_tick.log";
    remove(log.c_str());
    const std::string line = "The game's tick has not returned for 5 seconds: it is running app/main.rb:4 (in tick).";
    bool logged = false;
    long strip = 0;
    engine_run_result r = engine_run({dir}, 60000, [&](pid_t pid) {
        for (int i = 0; i < 600 && !(logged = engine_read_file(log).find(line) != std::string::npos); i++) usleep(50000);
        for (int i = 0; i < 100 && logged && (strip = strip_pixels(x.display)) < 1000; i++) usleep(50000);
        kill(pid, SIGTERM);
    }, {"SDL_VIDEODRIVER=x11", "DISPLAY=" + x.display});
    EXPECT_TRUE(logged) << r.out;
    EXPECT_GE(strip, 1000) << "the strip across the window";
    size_t at = r.out.find(line);
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(line, at + 1), std::string::npos) << "said once";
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
