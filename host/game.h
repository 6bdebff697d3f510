// The game record, VM boot and the fixed 60 Hz simulation thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <SDL.h>
#include <mruby.h>
#include "draw/scene_builder.h"
#include "draw/threadstream.h"
#include "host/sim_clock.h"
#include "render/render_context.h"

enum key_state : int32_t {
    KEY_STATE_NONE = 0,
    KEY_STATE_DOWN = 1,
    KEY_STATE_HELD = 2,
    KEY_STATE_UP = 3,
};

enum { GAME_PLAYER_COUNT = 4, ENGINE_KEY_COUNT = 30, ENGINE_KEY_QUIT = 5, STICK_AXIS_COUNT = 4 };

struct game {
    int32_t key_states[GAME_PLAYER_COUNT][ENGINE_KEY_COUNT];
    int32_t stick_axes[GAME_PLAYER_COUNT][STICK_AXIS_COUNT];
    mrb_state *mrb;
    mrb_value runtime;
    mrb_value ffi_draw;
    struct RClass *class_open_entity;
    struct RClass *class_strict_entity;
    struct RClass *module_attr_sprite;
    struct RClass *class_top_level_outputs;
    struct RClass *class_runtime;
    mrb_value argv;
    mrb_value binary_path;
    char *game_dir;
    char *base_dir;
    uint8_t deployment;
    SDL_GameController *gamepads[GAME_PLAYER_COUNT];
    // What the process started with; a reboot boots the game again from these.
    const char *startup_game_dir;
    const char *startup_base_dir;
    const char *startup_argv0;
    const char *startup_argv_joined;
};

struct hd_atlas_entry {
    char *key;
    char *texture_path[8];   // scales 100, 125, 150, 175, 200, 250, 300, 400
    int32_t scale_enum[8];
};

extern game current_game;

void game_boot(render_context *ctx, const char *argv0, const char *argv_joined, const char *game_dir, const char *base_dir);
int simulation_thread_main(void *ctx);
// The milliseconds a step reports to the runtime: the time the step was due when it runs late
// by less than one period, else the clock (pure, for tests).
uint64_t simulation_tick_ms(uint64_t now_ms, uint64_t now_counter, uint64_t due_counter, uint64_t period, uint64_t counts_per_ms);
int app_lifecycle_event_watch(void *userdata, SDL_Event *event);
// The texture scale mode for a game_metadata.scale_quality value.
int32_t scale_quality_to_texture_scale_mode(int32_t scale_quality);
const hd_atlas_entry *hd_atlas_lookup(const char *path);

// runtime.method(*argv) through ruby_call: an exception is reported and cleared, the result is then nil.
mrb_value game_call_runtime(mrb_sym method, mrb_int argc, const mrb_value *argv);
// Put the stream in the scene queue, or back in the pool when its error flag is set.
void game_queue_or_recycle_scene(render_context *ctx, ThreadStream *scene);
// Scene header: ticks (0, filled in when queued) and the marker 1.
void scene_write_header(ThreadStream *scene);
