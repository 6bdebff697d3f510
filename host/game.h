// The game record that modules read (the interpreter, the runtime, input state) and its small
// accessors. Filled by app/simulation; it calls no module.
#pragma once
#include <cstdint>
#include <SDL.h>
#include <mruby.h>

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

const hd_atlas_entry *hd_atlas_lookup(const char *path);
// Empties the HD atlas map (a boot refills it from the runtime).
void hd_atlas_reset();
// Adds an entry, keyed by entry->key; the map owns its strings from then on.
void hd_atlas_put(const hd_atlas_entry *entry);

// runtime.method(*argv) through ruby_call: an exception is reported and cleared, the result is then nil.
mrb_value game_call_runtime(mrb_sym method, mrb_int argc, const mrb_value *argv);
