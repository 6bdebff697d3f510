// The one compiled copy of stb_image. Pixels come from SDL's allocator so that callers of
// load_image free them with SDL_free.
#include <SDL.h>

#define STBI_MALLOC(size) SDL_malloc(size)
#define STBI_REALLOC(pointer, size) SDL_realloc(pointer, size)
#define STBI_FREE(pointer) SDL_free(pointer)
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
