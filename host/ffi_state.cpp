// What the native hub was booted with (set by ffi_init).
#include "host/ffi_state.h"

uint32_t ffi_init_ticks;
game *ffi_game;
render_context *ffi_render_context;
char *ffi_game_dir;
char *ffi_base_dir;
const char *ffi_save_data_folder = "__save_data__";
