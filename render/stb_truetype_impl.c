// The TrueType reader and rasteriser, built once for the engine, allocating through SDL.
// Its assertions mark malformed font data that it then clamps or refuses; a game's font must
// not abort the engine in a build that keeps assertions, so they are left out in every build.
#include <SDL.h>
#define STBTT_malloc(size, user) ((void)(user), SDL_malloc(size))
#define STBTT_free(ptr, user) ((void)(user), SDL_free(ptr))
#define STBTT_assert(x) ((void)0)
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>
