// For window tests in an X server of their own: the server started with a keyboard layout
// (setxkbmap) and a connection to it whose failed requests do not end the test.
#pragma once
#include <SDL.h>
#include <X11/Xlib.h>

#include <string>

#include "platform/spawn.h"
#include "xvfb_server.h"

// Runs a program to its end; answers its exit status, or -1 when it cannot start.
inline int run_program(const char *const *argv)
{
    char *output = nullptr;
    size_t len = 0;
    int status = -1, error = 0;
    if (!spawn_capture(argv, &output, &len, &status, &error)) return -1;
    SDL_free(output);
    return status;
}

inline int ignore_x_errors(Display *, XErrorEvent *) { return 0; }

// Starts the X server, sets the layout and connects; null (and why) when a step fails.
inline Display *x11_open_with_layout(xvfb_server &x, const char *layout, std::string *why)
{
    x.start();
    if (x.display.empty()) {
        *why = "Xvfb could not be started (Debian package xvfb)";
        return nullptr;
    }
    const char *setxkbmap[] = {"setxkbmap", "-display", x.display.c_str(), layout, nullptr};
    if (run_program(setxkbmap) != 0) {
        *why = "setxkbmap failed (Debian package x11-xkb-utils)";
        return nullptr;
    }
    Display *d = XOpenDisplay(x.display.c_str());
    if (!d) {
        *why = "no connection to " + x.display;
        return nullptr;
    }
    XSetErrorHandler(ignore_x_errors);
    return d;
}
