// Publishing the accessibility views on Linux's accessibility bus (AT-SPI2), where screen
// readers such as Orca listen, through ATK and atk-bridge. The application is one accessible
// application holding one frame (the window); every view is a child of the frame with its role
// (push button or label), name, extents and, for buttons, a "click" action that presses the
// view. Changes of the views become the matching bus events.
//
// Runs on the main (render) thread only: the frame calls a11ybus_frame once per loop, which
// starts publishing when the screen-reader cvar is on and a bus is there, pumps the bus's
// messages (a bounded number per frame) and notices a bus that went away. Without a bus the
// views still run (platform/a11y_views) and nothing is published.
#pragma once
#include <SDL.h>

// The render thread's loop step; `window` gives the frame's name and position (may be null).
void a11ybus_frame(SDL_Window *window);
// Stops publishing (process end).
void a11ybus_quit();
