// Placeholder until the module is written.
#include "host/physfs_rwops.h"

SDL_RWops * physfs_rwops_open_read(const char *path) { return {}; }
SDL_RWops * physfs_rwops_open_write(const char *path) { return {}; }
