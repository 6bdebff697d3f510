// The game record, VM boot and the fixed 60 Hz simulation thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <SDL.h>
#include <mruby.h>
#include "draw/threadstream.h"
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
};

struct sim_perf_counters {
    uint64_t start;
    uint64_t deadline;
    int32_t tick;
};

struct hd_atlas_entry {
    char *key;
    char *texture_path[8];   // scales 100, 125, 150, 175, 200, 250, 300, 400
    int32_t scale_enum[8];
};

extern game current_game;
extern ThreadStream *current_scene_stream;
extern uint32_t first_scene_ticks;

extern std::atomic<int> atomic_quit_flag;
extern std::atomic<int> sleep_occurred_flag;
extern std::atomic<int> wake_occurred_flag;
extern std::atomic<int> atomic_is_first_simulation_iteration;
extern std::atomic<int> atomic_a11y_changed;
extern std::atomic<sim_perf_counters *> atomic_smooth_sim_perf_counters;
extern sim_perf_counters sim_perf_slots[2];
extern uint32_t sim_perf_slot_index;

extern int32_t default_texture_scale_mode;
extern int64_t perf_counts_per_ms;
extern uint32_t a11y_activation_event_type;
extern const char *engine_game_dir;

extern const char *startup_game_dir;
extern const char *startup_base_dir;
extern const char *startup_argv0;
extern const char *startup_argv_joined;

// Write -1 into both timing slots and publish the first (start-up).
void sim_perf_reset();
// Publish a timing slot; the reader sees either the old or the new slot, whole.
void sim_perf_publish(uint64_t start, uint64_t deadline, int32_t tick);
sim_perf_counters sim_perf_read();

void game_boot(render_context *ctx, const char *argv0, const char *argv_joined, const char *game_dir, const char *base_dir);
int simulation_thread_main(void *ctx);
// The milliseconds a step reports to the runtime: the time the step was due when it runs late
// by less than one period, else the clock (pure, for tests).
uint64_t simulation_tick_ms(uint64_t now_ms, uint64_t now_counter, uint64_t due_counter, uint64_t period, uint64_t counts_per_ms);
void events_send_window_size_changed(render_context *ctx);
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
