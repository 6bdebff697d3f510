// The console key on a German keyboard, in a real X server: Xvfb (started here on a display it
// picks itself), the layout switched with setxkbmap, the key left of 1 pressed through XTest,
// and the window read back.
#include <gtest/gtest.h>

#include "engine_in_process.h"
#include "platform/spawn.h"
#include "window_pixels.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace {

// Runs a program to its end; answers its exit status, or -1 when it cannot start.
int run_program(const char *const *argv)
{
    char *output = nullptr;
    size_t len = 0;
    int status = -1, error = 0;
    if (!spawn_capture(argv, &output, &len, &status, &error)) return -1;
    SDL_free(output);
    return status;
}

// An Xvfb of its own for the test, stopped when the test ends however it ends.
struct xvfb_server {
    pid_t pid = -1;
    std::string display;   // ":N" once the server is ready

    void start()
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x800x24"};
        std::vector<char *> argv;
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            pid = -1;
            close(fds[0]);
            return;
        }
        // Xvfb writes the display number it chose once it accepts clients.
        std::string number;
        struct pollfd p = {fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display = ":" + number;
    }

    ~xvfb_server()
    {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

int ignore_x_errors(Display *, XErrorEvent *) { return 0; }

// The first key press SDL delivers, as SDL saw it.
SDL_Keysym first_press = {};
bool pressed = false;

int watch_keys(void *, SDL_Event *e)
{
    if (e->type == SDL_KEYDOWN && !pressed) {
        first_press = e->key.keysym;
        pressed = true;
    }
    return 0;
}

} // namespace

TEST(ConsoleLayoutEndToEnd, TheKeyLeftOfOneOpensAndClosesTheConsoleOnAGermanLayout)
{
    xvfb_server x;
    x.start();
    ASSERT_FALSE(x.display.empty()) << "Xvfb could not be started (Debian package xvfb)";
    const char *setxkbmap[] = {"setxkbmap", "-display", x.display.c_str(), "de", nullptr};
    ASSERT_EQ(run_program(setxkbmap), 0) << "setxkbmap (Debian package x11-xkb-utils)";
    Display *d = XOpenDisplay(x.display.c_str());
    ASSERT_NE(d, nullptr);
    XSetErrorHandler(ignore_x_errors);
    // On the German layout that key types a dead circumflex: SDL knows no key code for it.
    KeyCode key = XKeysymToKeycode(d, XK_dead_circumflex);
    ASSERT_NE(key, 0) << "the layout is not German";

    engine_in_process engine("console_button");
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("DISPLAY", x.display.c_str(), 1);
    window_pixels opened, closed;
    int stage = 0;
    int32_t at = 0;
    auto press = [&](bool down) {
        XTestFakeKeyEvent(d, key, down ? True : False, CurrentTime);
        XFlush(d);
    };
    engine.run([&](int32_t tick) {
        int32_t t = engine.since_ready(tick);
        if (t < 0) return;
        if (stage == 0 && t >= 2) {
            SDL_AddEventWatch(watch_keys, nullptr);
            // The key goes to the window that has the focus, and the pointer over it.
            SDL_SysWMinfo info;
            SDL_VERSION(&info.version);
            if (SDL_GetWindowWMInfo(current_render_context->window, &info) && info.subsystem == SDL_SYSWM_X11) {
                XSetInputFocus(d, info.info.x11.window, RevertToParent, CurrentTime);
                XWarpPointer(d, None, info.info.x11.window, 0, 0, 0, 0, 100, 100);
                XFlush(d);
            }
            stage = 1, at = t;
        } else if (stage == 1 && t >= at + 3) {
            press(true);
            stage = 2, at = t;
        } else if (stage == 2 && t >= at + 3) {
            press(false);
            stage = 3, at = t;
        } else if (stage == 3 && t >= at + 70) {
            opened.read();
            press(true);
            stage = 4, at = t;
        } else if (stage == 4 && t >= at + 3) {
            press(false);
            stage = 5, at = t;
        } else if (stage == 5 && t >= at + 70) {
            closed.read();
            current_clock.quit = 1;
        }
    }, 30000);
    SDL_DelEventWatch(watch_keys, nullptr);
    XCloseDisplay(d);
    ASSERT_TRUE(pressed) << "no key press reached the engine";
    EXPECT_EQ(first_press.scancode, SDL_SCANCODE_GRAVE);
    EXPECT_NE(first_press.sym, SDLK_BACKQUOTE) << "the key types something else than a backtick there";
    ASSERT_TRUE(closed.read_yet()) << "the engine stopped early";
    EXPECT_TRUE(opened.near(opened.col(640), opened.row(360), 0, 0, 0, 4)) << "the console covers the game";
    EXPECT_TRUE(closed.near(closed.col(640), closed.row(360), 40, 60, 80, 4)) << "and is gone after the second press";
}
