// What the natives were installed with at the last boot.
#include "host/ffi_state.h"

#include <SDL.h>

// Holds the latest boot's values in globals that ffi_state_set overwrites.
uint32_t ffi_init_ticks;
game *ffi_game;
char *ffi_game_dir;
char *ffi_base_dir;
const char *ffi_save_data_folder = "__save_data__";

// value must not be the slot's own string, which is freed before the copy is made. A null value
// empties the slot.
static void ffi_replace_string(char **slot, const char *value)
{
    SDL_free(*slot);
    *slot = value ? SDL_strdup(value) : nullptr;
}

void ffi_state_set(game *g, const char *game_dir, const char *base_dir)
{
    ffi_init_ticks = (uint32_t)SDL_GetTicks64();
    ffi_game = g;
    ffi_replace_string(&ffi_base_dir, base_dir);
    ffi_replace_string(&ffi_game_dir, game_dir);
}
