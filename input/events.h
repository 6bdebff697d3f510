// Delivery of the render thread's event batches to the runtime, and controller slots.
#pragma once
#include <atomic>
#include <mruby.h>
#include "scene/render_view.h"

struct game;

struct events_motion {
    int32_t x, y, relative_x, relative_y;
};
extern events_motion events_last_motion;

// One finger that is down; the list hangs off render_view.touches, newest first.
struct render_touch {
    uint64_t touch_id;
    uint64_t finger_id;
    int32_t finger_number;
    render_touch *prev;
    render_touch *next;
};
typedef render_touch touch_entry;

void events_init(mrb_state *mrb);
void events_process(render_view *ctx, game *g);
void events_refresh_last_motion(render_view *ctx);
// Tells the runtime the window's and game area's current sizes (windowevent_size_changed).
void events_send_window_size_changed(render_view *ctx, game *g);

// Window points to game units (origin top left, y down) through the context's mouse mapping.
void events_map_mouse_position(const render_view *ctx, float px, float py, int32_t *x, int32_t *y);
// A normalised finger position to game units.
void events_map_touch_position(const render_view *ctx, float fx, float fy, int32_t *x, int32_t *y);

// The device index SDL 2 opens a joystick by, for a joystick instance id; -1 when not connected.
int events_device_index_for_instance(int32_t joystick_id);

// Controllers and player slots.
void events_open_game_controller(int32_t joystick_id, game *g);
void events_open_connected_game_controllers(game *g);
void events_poll_game_controller(game *g, int player);
// A gamepad button went down (SDL's button event): the next poll of its player counts it as
// pressed even when it is up again by then.
void events_gamepad_button_down(game *g, int32_t joystick_id, int button);
void events_game_controller_removed(int32_t joystick_id, game *g);
void events_close_game_controllers(game *g);
// Which of the 30 raw controller keys a gamepad state presses (pure, for tests).
struct gamepad_sample {
    int16_t left_x, left_y, right_x, right_y, trigger_left, trigger_right;
    bool dpad_up, dpad_down, dpad_left, dpad_right;
    bool start, back, guide, south, east, west, north, left_shoulder, right_shoulder, left_stick, right_stick;
};
void events_gamepad_pressed_keys(const gamepad_sample *s, bool pressed[30]);
// One key's state machine step at a poll (pure).
int32_t events_key_state_after_poll(int32_t state, bool pressed);
