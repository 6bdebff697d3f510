// What the natives were installed with at the last boot.
#include "host/ffi_state.h"

uint32_t ffi_init_ticks;
game *ffi_game;
char *ffi_game_dir;
char *ffi_base_dir;
const char *ffi_save_data_folder = "__save_data__";
