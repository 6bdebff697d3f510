// Delivery of the render thread's event batches to the runtime, and controller slots.
#pragma once
#include <mruby.h>
#include "render/render_context.h"

struct game;

struct events_motion {
    int32_t x, y, relative_x, relative_y;
};
extern events_motion events_last_motion;

void events_init(mrb_state *mrb);
void events_process(render_context *ctx, game *g);
void events_refresh_last_motion(render_context *ctx);
void events_open_connected_game_controllers(game *g);
void events_close_game_controllers(game *g);
