// What the natives were installed with at the last boot, for the natives of every module: the
// game, the folders and the boot time.
#pragma once
#include <cstdint>

struct game;

extern uint32_t ffi_init_ticks;
extern game *ffi_game;
extern char *ffi_game_dir;
extern char *ffi_base_dir;
extern const char *ffi_save_data_folder;

// Records a boot: now as the boot time, the game and copies of the folders.
void ffi_state_set(game *g, const char *game_dir, const char *base_dir);
