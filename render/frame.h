// The render thread's frame: pump events, take queued scenes, draw the newest, present.
#pragma once
#include <atomic>
#include <cstdint>
#include "render/render_context.h"

extern char *cvar_renderstream_filename;
extern std::atomic<int32_t> atomic_a11y_activation_occurred_at;

void draw_iteration(render_context *ctx);
// Record a scene when render-stream recording is on, else give it back to the pool.
void renderstream_queue_scene(ThreadStream *scene);
void renderstream_clear_given_up();
void renderstream_close();
