// The console key on a German keyboard, in a real X server: Xvfb (started here on a display it
// picks itself), the layout switched with setxkbmap, the key left of 1 pressed through XTest,
// and the window read back.
#include <gtest/gtest.h>

#include "engine_in_process.h"
#include "window_pixels.h"
#include "x11_layout.h"
#include "xvfb_server.h"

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
    std::string why;
    Display *d = x11_open_with_layout(x, "de", &why);
    ASSERT_NE(d, nullptr) << why;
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
