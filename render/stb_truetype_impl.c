// The TrueType reader and rasteriser, built once for the engine, allocating through SDL.
#include <SDL.h>
#define STBTT_malloc(size, user) ((void)(user), SDL_malloc(size))
#define STBTT_free(ptr, user) ((void)(user), SDL_free(ptr))
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>
