// An SDL_RWops over a PhysicsFS file, so SDL can read what the virtual file system holds.
#pragma once
#include <SDL.h>

SDL_RWops *physfs_rwops_open_read(const char *path);
SDL_RWops *physfs_rwops_open_write(const char *path);
