// The texture and cursor caches of the render context, the image loader over the virtual
// file system, and the PNG encoder behind screenshots.
#pragma once
#include <cstddef>
#include <cstdint>
#include <SDL.h>

struct render_context;

enum { TEXTURE_MAP_BUCKETS = 2048, CURSOR_MAP_BUCKETS = 16 };
enum texture_kind : uint8_t { TEXTURE_KIND_PLAIN = 0, TEXTURE_KIND_RENDER_TARGET = 1 };

struct texture_entry {
    char *name;             // owned copy
    SDL_Texture *texture;   // none: not loaded yet, unloaded, reset or failed
    uint8_t kind;           // texture_kind
    int32_t w, h;
    uint8_t warned;         // the source-rectangle warning was logged since the last load
    uint8_t load_failure_logged;  // a failed load of this path was logged since it last loaded
    texture_entry *next;
    float scale;            // render scale a render target was made at; 0 for plain textures
};

struct texture_ref {
    uint8_t kind;
    SDL_Texture *texture;
    texture_entry *entry;   // none for the built-in textures and the missing pattern
    int32_t w, h;
    float scale;
    uint8_t uniform;        // a built-in texture of one colour: see texture_uniform_source
};

// The white texture behind "pixel" and "solid" and the transparent one behind "empty" are one
// colour throughout, so a few pixels show whatever part of them a sprite asks for: games see
// them as TEXTURE_UNIFORM_SIZE pixels square (source rectangles, warnings), while the renderer
// holds TEXTURE_UNIFORM_PIXELS square.
enum { TEXTURE_UNIFORM_SIZE = 1280, TEXTURE_UNIFORM_PIXELS = 8 };

// The source rectangle to draw from a uniform texture for a whole-pixel rectangle `src` of its
// TEXTURE_UNIFORM_SIZE square: false when `src` misses that square (the renderer would draw
// nothing), else the whole small texture.
bool texture_uniform_source(const SDL_Rect *src, SDL_Rect *out);

struct cursor_entry {
    char *name;             // owned copy: an image path or a system-cursor key
    SDL_Cursor *cursor;
    cursor_entry *next;
};

// Bucket of a name: djb2 with xor, masked to the bucket count (a power of two).
uint32_t texture_map_bucket(const char *name, uint32_t bucket_count);

// The map lock: the render thread holds it while it changes either map; other threads hold
// it while they read the texture map (texture_cache_peek_size).
void texture_cache_lock(render_context *ctx);
void texture_cache_unlock(render_context *ctx);

// The entry of exactly that name, created empty when absent; none for a missing name or
// when an allocation fails.
texture_entry *lookup_texture_no_fallback(render_context *ctx, const char *name);
// The entry of that name when it exists; never creates one.
texture_entry *texture_map_find(render_context *ctx, const char *name);
// The texture to draw for a path, loading the image on first use; never empty: images that
// cannot be loaded give the missing pattern.
void lookup_texture(render_context *ctx, const char *path, texture_ref *out);
// Size of the loaded texture of a name, read under the map lock from any thread; false when
// the name has no loaded texture. Never inserts an entry.
bool texture_cache_peek_size(render_context *ctx, const char *name, int32_t *w, int32_t *h);
// Destroy the texture of every entry, plain textures first and render targets after.
void texture_map_reset(render_context *ctx);
void texture_map_delete(render_context *ctx);

cursor_entry *lookup_cursor_no_fallback(render_context *ctx, const char *name);
// A colour cursor made from the image at path with the hot spot, cached by path; SDL's
// default cursor when it cannot be made.
SDL_Cursor *lookup_cursor(render_context *ctx, const char *path, int hot_x, int hot_y);
void cursor_map_delete(cursor_entry **map);

// The path warning of dev mode: true when the path holds a space character or an uppercase
// ASCII letter; the suggestion (SDL_malloc'd) has them replaced by "-" and lowercase.
bool texture_path_is_problematic(const char *path, char **suggestion);

// A static, alpha-blended texture holding RGBA pixels with pitch w * 4; none when the renderer
// is missing or refuses.
SDL_Texture *texture_from_pixels(SDL_Renderer *renderer, const void *pixels, int w, int h);
// The most pixels load_image decodes (64 MiB of RGBA): a small compressed file must not make
// the engine decode gigabytes. Sprites are bounded by the renderer's largest texture instead.
constexpr int64_t IMAGE_PIXEL_BUDGET = 4096LL * 4096;

// Why load_image_bounded gave no pixels.
enum image_refusal : uint8_t { IMAGE_LOADED = 0, IMAGE_UNREADABLE, IMAGE_TOO_LARGE };

// Whether an image of w x h fits the limits: no edge beyond max_w or max_h and no more than
// max_pixels in all; a limit of 0 is no limit.
bool image_size_fits(int w, int h, int max_w, int max_h, int64_t max_pixels);
// RGBA pixels as load_image gives them, for an image whose header's size fits the limits; one
// that does not is refused before anything is decoded, with its header's size in w and h.
// *why (may be null) tells a refusal from a file that is missing or not an image.
uint8_t *load_image_bounded(const char *path, int max_w, int max_h, int64_t max_pixels, int *w, int *h,
                            image_refusal *why);
// RGBA pixels, 8 bits per channel, pitch w * 4, SDL_malloc'd; w and h written on success only.
// Images of more than IMAGE_PIXEL_BUDGET pixels are refused.
uint8_t *load_image(const char *path, int *w, int *h);
// The largest texture the renderer takes; 4096 by 4096 when it reports 0 (the software
// renderer: no limit known) or when there is no renderer.
void texture_max_size(SDL_Renderer *renderer, int *max_w, int *max_h);
// Only the header's size; 0 x 0 and false when no reader recognises the file.
bool load_image_only_dimensions(const char *path, int *w, int *h);
// PNG bytes (SDL_malloc'd) of RGBA pixels with pitch w * 4, scaled with nearest neighbour to
// out_w x out_h when both are given and the size differs.
uint8_t *encode_png(const uint8_t *pixels, int w, int h, int out_w, int out_h, size_t *len);

// stb_image callbacks over a PHYSFS_File.
int physfs_stbi_read(void *user, char *data, int size);
void physfs_stbi_skip(void *user, int n);
int physfs_stbi_eof(void *user);
