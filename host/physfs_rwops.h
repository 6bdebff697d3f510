// An SDL_RWops over a PhysicsFS file, so SDL can read and write what the virtual file system
// holds. Failures return nullptr (or the SDL error value) with the reason in SDL's error text.
#pragma once
#include <SDL.h>

// A file of the search path, opened for reading (seekable, sized).
SDL_RWops *physfs_rwops_open_read(const char *path);
// A file in the write directory, created or truncated.
SDL_RWops *physfs_rwops_open_write(const char *path);
