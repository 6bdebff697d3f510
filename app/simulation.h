// The composition root: VM boot, the registration of every module's natives and the fixed
// 60 Hz simulation thread. Nothing in the engine includes it but app/main.
#pragma once
#include <cstdint>
#include <SDL.h>
// The record, the clock, the scene stream and the render context come along: whoever boots a
// game (app/main, tests, benchmarks) drives them next.
#include "draw/scene_builder.h"
#include "scene/threadstream.h"
#include "host/game.h"
#include "host/sim_clock.h"
#include "render/render_context.h"

void game_boot(render_context *ctx, const char *argv0, const char *argv_joined, const char *game_dir, const char *base_dir);
int simulation_thread_main(void *ctx);
// The milliseconds a step reports to the runtime: the time the step was due when it runs late
// by less than one period, else the clock (pure, for tests).
uint64_t simulation_tick_ms(uint64_t now_ms, uint64_t now_counter, uint64_t due_counter, uint64_t period, uint64_t counts_per_ms);
int app_lifecycle_event_watch(void *userdata, SDL_Event *event);
// The texture scale mode for a game_metadata.scale_quality value.
int32_t scale_quality_to_texture_scale_mode(int32_t scale_quality);

// Put the stream in the scene queue, or back in the pool when its error flag is set.
void game_queue_or_recycle_scene(render_context *ctx, ThreadStream *scene);
// Scene header: ticks (0, filled in when queued) and the marker 1.
void scene_write_header(ThreadStream *scene);
