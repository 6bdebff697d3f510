// What the native hub was booted with, for the natives of every module: the game, the render
// context, the folders and the boot time. Set by ffi_init (natives/ffi).
#pragma once
#include <cstdint>

struct game;
struct render_context;

extern uint32_t ffi_init_ticks;
extern game *ffi_game;
extern render_context *ffi_render_context;
extern char *ffi_game_dir;
extern char *ffi_base_dir;
extern const char *ffi_save_data_folder;
