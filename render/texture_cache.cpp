// Texture and cursor caches: chained hash maps on the render context that grow an entry per
// name on first use and keep it until the context is deleted. Images are decoded with
// stb_image straight from the virtual file system; screenshots are encoded with lodepng.
#include "render/texture_cache.h"

#include <cstdlib>
#include <lodepng.h>
#include <physfs.h>
#include <stb/stb_image.h>

#include "host/log.h"
#include "host/util.h"
#include "render/render_context_fields.h"

// ---- maps ---------------------------------------------------------------------------------

uint32_t texture_map_bucket(const char *name, uint32_t bucket_count)
{
    // The multiplication wraps modulo 2^32 and bytes are read as unsigned, so a name outside ASCII
    // hashes the same whether or not plain char is signed. For "a" (97): 5381 * 33 = 177573, and
    // XOR 97 gives 177604.
    uint32_t h = 5381;
    for (const unsigned char *p = (const unsigned char *)name; *p; p++) h = (h * 33) ^ *p;
    // The mask stands in for a modulo, so bucket_count must be a power of two; with another count
    // some buckets could never be chosen. With 256 buckets, the 177604 of "a" lands in bucket 196.
    return h & (bucket_count - 1);
}

void texture_cache_lock(render_context *ctx)
{
    // Does nothing without a context or a mutex, and the unlock makes the same test, so the pair
    // stays balanced as long as map_lock does not change between them.
    if (ctx && ctx->map_lock) SDL_LockMutex(ctx->map_lock);
}

void texture_cache_unlock(render_context *ctx)
{
    if (ctx && ctx->map_lock) SDL_UnlockMutex(ctx->map_lock);
}

texture_entry *texture_map_find(render_context *ctx, const char *name)
{
    // Takes no lock itself; texture_cache_peek_size holds the lock around both this call and its
    // reading of the entry. The pointer returned is the cache's own entry, which lives until
    // texture_map_delete.
    if (!ctx || !name || !ctx->texture_map) return nullptr;
    texture_entry *e = ctx->texture_map[texture_map_bucket(name, TEXTURE_MAP_BUCKETS)];
    while (e && SDL_strcmp(e->name, name) != 0) e = e->next;
    return e;
}

// A new, empty entry named `name` at the head of its bucket, made under the cache lock (the
// bucket array on first use); nullptr when memory ran out. Textures and cursors share it.
template <typename Entry>
static Entry *texture_map_insert(render_context *ctx, Entry ***map, uint32_t bucket_count, const char *name)
{
    // Does not look for an entry of the same name: both callers search first. A duplicate put at
    // the head of the bucket would hide the older entry from every later search.
    texture_cache_lock(ctx);
    Entry *entry = nullptr;
    if (!*map) *map = (Entry **)SDL_calloc(bucket_count, sizeof(Entry *));
    // Zeroed memory is what marks the entry as not loaded yet: its texture or cursor pointer is
    // null, so the lookup that asked for it goes on to read the file.
    if (*map) entry = (Entry *)SDL_calloc(1, sizeof(Entry));
    if (entry) {
        entry->name = SDL_strdup(name);
        if (!entry->name) {
            SDL_free(entry);
            entry = nullptr;
        }
    }
    // The entry is linked only once its name is set, since searches compare the name of each entry
    // in the chain without testing it for null.
    if (entry) {
        uint32_t bucket = texture_map_bucket(name, bucket_count);
        entry->next = (*map)[bucket];
        (*map)[bucket] = entry;
    }
    texture_cache_unlock(ctx);
    return entry;
}

texture_entry *lookup_texture_no_fallback(render_context *ctx, const char *name)
{
    // The entry returned may have no texture: a name seen for the first time gets an empty one,
    // whether or not a file exists. The result is null only for a null argument or when memory ran
    // out.
    if (!ctx || !name) return nullptr;
    texture_entry *found = texture_map_find(ctx, name);
    if (found) return found;
    return texture_map_insert(ctx, &ctx->texture_map, TEXTURE_MAP_BUCKETS, name);
}

bool texture_cache_peek_size(render_context *ctx, const char *name, int32_t *w, int32_t *h)
{
    if (!ctx || !name) return false;
    // The lock is held across the search and the copying, so the size belongs to the texture that
    // was found. Nothing is created or loaded here, and w and h are left untouched when the result
    // is false.
    texture_cache_lock(ctx);
    texture_entry *e = texture_map_find(ctx, name);
    bool loaded = e && e->texture;
    if (loaded) {
        if (w) *w = e->w;
        if (h) *h = e->h;
    }
    texture_cache_unlock(ctx);
    return loaded;
}

// Needs an existing bucket array and the cache lock held by the caller. The entries stay in their
// chains, so pointers to them remain good while the textures they held do not.
static void texture_map_destroy_kind(render_context *ctx, uint8_t kind)
{
    for (uint32_t i = 0; i < TEXTURE_MAP_BUCKETS; i++) {
        for (texture_entry *e = ctx->texture_map[i]; e; e = e->next) {
            if (e->kind != kind || !e->texture) continue;
            SDL_DestroyTexture(e->texture);
            // A null texture is how the rest of the cache knows that nothing is loaded: the next
            // lookup_texture reads the file again, and texture_cache_peek_size reports false
            // although the old w and h are still there.
            e->texture = nullptr;
        }
    }
}

void texture_map_reset(render_context *ctx)
{
    if (!ctx || !ctx->texture_map) return;
    texture_cache_lock(ctx);
    // Plain textures first: a render target may still be bound while sprites are released.
    texture_map_destroy_kind(ctx, TEXTURE_KIND_PLAIN);
    texture_map_destroy_kind(ctx, TEXTURE_KIND_RENDER_TARGET);
    texture_cache_unlock(ctx);
}

// Unlike texture_map_reset this frees the entries too, so any texture_ref whose entry points into
// the map must not be used afterwards.
void texture_map_delete(render_context *ctx)
{
    if (!ctx || !ctx->texture_map) return;
    texture_cache_lock(ctx);
    for (uint32_t i = 0; i < TEXTURE_MAP_BUCKETS; i++) {
        texture_entry *e = ctx->texture_map[i];
        while (e) {
            // The link is read before the entry that holds it is freed.
            texture_entry *next = e->next;
            if (e->texture) SDL_DestroyTexture(e->texture);
            SDL_free(e->name);
            SDL_free(e);
            e = next;
        }
    }
    SDL_free(ctx->texture_map);
    // With the pointer cleared, searches find nothing and a later insert makes a new bucket array.
    ctx->texture_map = nullptr;
    texture_cache_unlock(ctx);
}

// ---- textures -----------------------------------------------------------------------------

static bool texture_path_char_is_space(char c)
{
    // A fixed ASCII list, so the answer does not depend on the locale as isspace would, and a
    // negative char needs no special care.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool texture_path_is_problematic(const char *path, char **suggestion)
{
    // The suggestion is cleared first, so the caller may free it whatever the result. For "Art/My
    // Hero.png" it becomes "art/my-hero.png", to be released with SDL_free; it stays null when the
    // path is fine or the copy could not be made.
    if (suggestion) *suggestion = nullptr;
    if (!path) return false;
    bool problematic = false;
    for (const char *p = path; *p; p++) {
        if (texture_path_char_is_space(*p) || (*p >= 'A' && *p <= 'Z')) problematic = true;
    }
    if (!problematic || !suggestion) return problematic;
    char *copy = SDL_strdup(path);
    if (copy) {
        for (char *p = copy; *p; p++) {
            if (texture_path_char_is_space(*p)) *p = '-';
            else if (*p >= 'A' && *p <= 'Z') *p = (char)(*p - 'A' + 'a');
        }
    }
    *suggestion = copy;
    return true;
}

static void texture_warn_path(const char *path)
{
    char *suggestion = nullptr;
    if (!texture_path_is_problematic(path, &suggestion)) return;
    log_warn("Engine",
             "* WARNING: File path contains problematic characters.\n  To ensure cross-platform support, it is STRONGLY recommended\n  that file names be all lowercase with no spaces.\n\n  Consider renaming:\n    =%s=\n  to\n    =%s=",
             path, suggestion ? suggestion : path);
    SDL_free(suggestion);
}

static void texture_log_load_failure(const char *path, image_refusal why, int w, int h, int max_w, int max_h)
{
    if (!path || !*path) return;
    // The size is tested first because only a file whose header was read can be too large. After
    // that, a missing file is told apart from one that exists but does not decode.
    if (why == IMAGE_TOO_LARGE) {
        log_warn("Engine",
                 "* WARNING: The sprite file =%s= is %dx%d pixels, larger than the largest texture the renderer takes (%dx%d); it is drawn as the missing-image pattern.",
                 path, w, h, max_w, max_h);
        return;
    }
    if (!PHYSFS_exists(path)) {
        log_warn("Engine", "* WARNING: The sprite file =%s= does not exist; it is drawn as the missing-image pattern.", path);
        return;
    }
    log_warn("Engine", "* WARNING: The sprite file =%s= could not be read as an image; it is drawn as the missing-image pattern.",
             path);
}

// Above this edge length the dev-mode size warning is logged.
enum { TEXTURE_WARN_EDGE = 4000 };

SDL_Texture *texture_from_pixels(SDL_Renderer *renderer, const void *pixels, int w, int h)
{
    if (!renderer) return nullptr;
    // ABGR8888 names the channels from the highest bits of a 32-bit value down, so on a
    // little-endian machine the bytes in memory run R, G, B, A, the order stb_image writes.
    SDL_Texture *tex = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (!tex) return nullptr;
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    // Rows must be tightly packed, four bytes per pixel. SDL copies the pixels, so the caller
    // still owns them and may free them as soon as this returns.
    if (SDL_UpdateTexture(tex, nullptr, pixels, w * 4) != 0) {
        SDL_DestroyTexture(tex);
        return nullptr;
    }
    return tex;
}

static void texture_ref_from_entry(const texture_entry *e, texture_ref *out)
{
    out->kind = e->kind;
    out->texture = e->texture;
    // The const is cast away because the ref hands out the cache's own entry, not a copy. The
    // uniform field is not written here; it is zero because lookup_texture clears the whole ref
    // first.
    out->entry = (texture_entry *)e;
    out->w = e->w;
    out->h = e->h;
    out->scale = e->scale;
}

static void texture_ref_builtin(SDL_Texture *tex, int32_t size, texture_ref *out)
{
    // The size is the one reported to the caller, not one read from the texture. A null entry
    // tells that the texture does not come from the map.
    out->kind = TEXTURE_KIND_PLAIN;
    out->texture = tex;
    out->entry = nullptr;
    out->w = size;
    out->h = size;
    out->scale = 0;
}

static void texture_ref_uniform(SDL_Texture *tex, texture_ref *out)
{
    texture_ref_builtin(tex, TEXTURE_UNIFORM_SIZE, out);
    out->uniform = 1;
}

bool texture_uniform_source(const SDL_Rect *src, SDL_Rect *out)
{
    // The test the renderer makes against the texture's own size, made against the size games see.
    const SDL_Rect whole = {0, 0, TEXTURE_UNIFORM_SIZE, TEXTURE_UNIFORM_SIZE};
    SDL_Rect clipped;
    // Any source that overlaps the reported size is replaced by the whole of the small real
    // texture, since every part of it looks the same. A source wholly outside gives false and
    // leaves out as it was.
    if (!SDL_IntersectRect(src, &whole, &clipped)) return false;
    *out = SDL_Rect{0, 0, TEXTURE_UNIFORM_PIXELS, TEXTURE_UNIFORM_PIXELS};
    return true;
}

void lookup_texture(render_context *ctx, const char *path, texture_ref *out)
{
    if (!out) return;
    SDL_zerop(out);
    if (!ctx) return;
    // The built-in names are compared before the map is searched, so a file with exactly such a
    // name is never loaded through here.
    if (path && (SDL_strcmp(path, "pixel") == 0 || SDL_strcmp(path, "solid") == 0)) {
        texture_ref_uniform(ctx->white_texture, out);
        return;
    }
    if (path && SDL_strcmp(path, "empty") == 0) {
        texture_ref_uniform(ctx->transparent_texture, out);
        return;
    }
    // A null path also ends here: no entry comes back, and the missing-image pattern is used.
    texture_entry *e = lookup_texture_no_fallback(ctx, path);
    if (!e) {
        texture_ref_builtin(ctx->missing_texture, 256, out);
        return;
    }
    if (e->texture) {
        texture_ref_from_entry(e, out);
        return;
    }
    if (ctx->dev_mode) texture_warn_path(path);
    int w = 0, h = 0, max_w = 0, max_h = 0;
    image_refusal why = IMAGE_UNREADABLE;
    // The renderer's limits go to the loader, which can then refuse an oversized image from its
    // header without spending memory on decoding it. The 0 passed with them sets no limit on the
    // pixel count.
    texture_max_size(ctx->renderer, &max_w, &max_h);
    uint8_t *pixels = load_image_bounded(path, max_w, max_h, 0, &w, &h, &why);
    SDL_Texture *tex = nullptr;
    bool decoded = pixels != nullptr;
    if (pixels) {
        if (ctx->dev_mode && (w > TEXTURE_WARN_EDGE || h > TEXTURE_WARN_EDGE))
            log_warn("Engine",
                     "* WARNING: Texture size exceeds what Android can handle.\n  The texture with path =%s= has dimensions that are larger than 1600x1600  and WILL NOT render on Android devices in HD Mode.",
                     path);
        tex = texture_from_pixels(ctx->renderer, pixels, w, h);
        SDL_free(pixels);
    }
    // Reading and decoding are done before the lock is taken, so other threads wait only for these
    // assignments and see the texture and its size change together.
    texture_cache_lock(ctx);
    e->texture = tex;
    // An image refused as too large still has its size in w and h for the warning, so the entry's
    // size depends on decoding and not on those values.
    e->w = decoded ? w : 0;
    e->h = decoded ? h : 0;
    e->kind = TEXTURE_KIND_PLAIN;
    e->scale = 0;
    e->warned = 0;
    // The missing pattern is drawn and the file tried again each frame: say why only once.
    bool log_failure = !decoded && !e->load_failure_logged;
    // A successful decode clears the mark, so a file that loads now and fails after a later reset
    // is reported again.
    e->load_failure_logged = decoded ? 0 : 1;
    texture_cache_unlock(ctx);
    if (log_failure) texture_log_load_failure(path, why, w, h, max_w, max_h);
    if (tex) {
        texture_ref_from_entry(e, out);
        return;
    }
    texture_ref_builtin(ctx->missing_texture, 256, out);
}

// ---- cursors ------------------------------------------------------------------------------

cursor_entry *lookup_cursor_no_fallback(render_context *ctx, const char *name)
{
    if (!ctx || !name) return nullptr;
    if (ctx->cursor_map) {
        for (cursor_entry *c = ctx->cursor_map[texture_map_bucket(name, CURSOR_MAP_BUCKETS)]; c; c = c->next) {
            if (SDL_strcmp(c->name, name) == 0) return c;
        }
    }
    return texture_map_insert(ctx, &ctx->cursor_map, CURSOR_MAP_BUCKETS, name);
}

SDL_Cursor *lookup_cursor(render_context *ctx, const char *path, int hot_x, int hot_y)
{
    cursor_entry *entry = lookup_cursor_no_fallback(ctx, path);
    if (!entry) return SDL_GetDefaultCursor();
    // The hot spot counts only when the cursor is first made; later calls with the same path get
    // the same cursor whatever hot_x and hot_y they pass.
    if (entry->cursor) return entry->cursor;
    int w = 0, h = 0;
    uint8_t *pixels = load_image(path, &w, &h);
    if (!pixels) return SDL_GetDefaultCursor();
    // The surface borrows the pixels instead of copying them, so they must be freed after it. The
    // cursor keeps its own copy and outlives both.
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
    SDL_Cursor *cursor = surface ? SDL_CreateColorCursor(surface, hot_x, hot_y) : nullptr;
    if (surface) SDL_FreeSurface(surface);
    SDL_free(pixels);
    // A failure stores null, so the next call tries the file again and the default cursor serves
    // until then.
    entry->cursor = cursor;
    return cursor ? cursor : SDL_GetDefaultCursor();
}

void cursor_map_delete(cursor_entry **map)
{
    // Frees the bucket array as well as the entries and takes no lock; the caller must drop its
    // own pointer to the map.
    if (!map) return;
    for (uint32_t i = 0; i < CURSOR_MAP_BUCKETS; i++) {
        cursor_entry *c = map[i];
        while (c) {
            cursor_entry *next = c->next;
            if (c->cursor) SDL_FreeCursor(c->cursor);
            SDL_free(c->name);
            SDL_free(c);
            c = next;
        }
    }
    SDL_free(map);
}

// ---- images -------------------------------------------------------------------------------

int physfs_stbi_read(void *user, char *data, int size)
{
    if (size <= 0) return 0;
    PHYSFS_sint64 n = PHYSFS_readBytes((PHYSFS_File *)user, data, (PHYSFS_uint64)size);
    // A read error is reported as zero bytes, since stb_image expects a count and has no error
    // value here.
    return n < 0 ? 0 : (int)n;
}

void physfs_stbi_skip(void *user, int n)
{
    PHYSFS_File *file = (PHYSFS_File *)user;
    PHYSFS_sint64 at = PHYSFS_tell(file);
    if (at < 0) return;
    // stb_image passes a negative n to step back, so the target may fall before the start and is
    // held at 0: from 10, a skip of -16 gives -6 and seeks to 0.
    PHYSFS_sint64 to = at + n;
    PHYSFS_seek(file, (PHYSFS_uint64)(to < 0 ? 0 : to));
}

int physfs_stbi_eof(void *user)
{
    return PHYSFS_eof((PHYSFS_File *)user) ? 1 : 0;
}

static const stbi_io_callbacks physfs_stbi_callbacks = {physfs_stbi_read, physfs_stbi_skip, physfs_stbi_eof};

bool image_size_fits(int w, int h, int max_w, int max_h, int64_t max_pixels)
{
    // A limit of zero or less means no limit, but the image's own sides must be positive.
    if (w <= 0 || h <= 0) return false;
    if (max_w > 0 && w > max_w) return false;
    if (max_h > 0 && h > max_h) return false;
    // The product is taken in 64 bits: 65536 x 65536 is 2^32, which would wrap to 0 in 32 bits and
    // pass any budget.
    return max_pixels <= 0 || (int64_t)w * h <= max_pixels;
}

uint8_t *load_image_bounded(const char *path, int max_w, int max_h, int64_t max_pixels, int *w, int *h,
                            image_refusal *why)
{
    // Unreadable is the starting answer, so a missing file, a bad header, a failed seek and a
    // failed decode all end with it unless a later step changes it.
    image_refusal refusal = IMAGE_UNREADABLE;
    uint8_t *pixels = nullptr;
    int iw = 0, ih = 0, channels = 0;
    PHYSFS_File *file = path && *path ? open_regular_file(path) : nullptr;
    // The size comes from the header alone; the decoder starts again from the first byte.
    if (file && stbi_info_from_callbacks(&physfs_stbi_callbacks, file, &iw, &ih, &channels) && PHYSFS_seek(file, 0)) {
        if (!image_size_fits(iw, ih, max_w, max_h, max_pixels)) {
            refusal = IMAGE_TOO_LARGE;
        } else {
            // 16-bit images come back reduced to 8 bits per channel (the high byte of each).
            pixels = stbi_load_from_callbacks(&physfs_stbi_callbacks, file, &iw, &ih, &channels, 4);
        }
    }
    if (file) PHYSFS_close(file);
    if (pixels) refusal = IMAGE_LOADED;
    if (why) *why = refusal;
    // The size is also given for an image that is too large, so that the caller can name it in a
    // warning; for an unreadable one w and h are left alone.
    if (refusal != IMAGE_UNREADABLE) {
        if (w) *w = iw;
        if (h) *h = ih;
    }
    return pixels;
}

uint8_t *load_image(const char *path, int *w, int *h)
{
    int iw = 0, ih = 0;
    uint8_t *pixels = load_image_bounded(path, 0, 0, IMAGE_PIXEL_BUDGET, &iw, &ih, nullptr);
    if (!pixels) return nullptr;
    if (w) *w = iw;
    if (h) *h = ih;
    return pixels;
}

void texture_max_size(SDL_Renderer *renderer, int *max_w, int *max_h)
{
    SDL_RendererInfo info;
    // Zeroed so that a null renderer or a failed query leaves both maximums at 0, which the lines
    // below turn into 4096.
    SDL_zero(info);
    if (renderer) SDL_GetRendererInfo(renderer, &info);
    if (max_w) *max_w = info.max_texture_width > 0 ? info.max_texture_width : 4096;
    if (max_h) *max_h = info.max_texture_height > 0 ? info.max_texture_height : 4096;
}

bool load_image_only_dimensions(const char *path, int *w, int *h)
{
    int iw = 0, ih = 0, channels = 0;
    PHYSFS_File *file = path && *path ? open_regular_file(path) : nullptr;
    bool known = file && stbi_info_from_callbacks(&physfs_stbi_callbacks, file, &iw, &ih, &channels) != 0;
    if (file) PHYSFS_close(file);
    // A header that fails part way may have left values behind, so a failure reports 0 x 0.
    if (!known) iw = ih = 0;
    if (w) *w = iw;
    if (h) *h = ih;
    return known;
}

// ---- PNG ----------------------------------------------------------------------------------

static uint8_t *scale_nearest(const uint8_t *pixels, int w, int h, int out_w, int out_h)
{
    uint8_t *out = (uint8_t *)SDL_malloc((size_t)out_w * (size_t)out_h * 4);
    if (!out) return nullptr;
    for (int y = 0; y < out_h; y++) {
        // Rounding down keeps the source row below h, since y is at most out_h - 1. From 2 rows to
        // 4, rows 0 to 3 read 0, 0, 1, 1; from 4 to 2 they read 0 and 2. The 64-bit product cannot
        // overflow.
        int sy = (int)((int64_t)y * h / out_h);
        for (int x = 0; x < out_w; x++) {
            int sx = (int)((int64_t)x * w / out_w);
            SDL_memcpy(out + ((size_t)y * out_w + x) * 4, pixels + ((size_t)sy * w + sx) * 4, 4);
        }
    }
    return out;
}

uint8_t *encode_png(const uint8_t *pixels, int w, int h, int out_w, int out_h, size_t *len)
{
    if (len) *len = 0;
    if (!pixels || w <= 0 || h <= 0) return nullptr;
    uint8_t *scaled = nullptr;
    // Scaling needs both output sides positive; otherwise the image is encoded at its own size.
    if (out_w > 0 && out_h > 0 && (out_w != w || out_h != h)) {
        scaled = scale_nearest(pixels, w, h, out_w, out_h);
        if (!scaled) return nullptr;
        pixels = scaled;
        w = out_w;
        h = out_h;
    }
    LodePNGState state;
    lodepng_state_init(&state);
    state.info_raw.colortype = LCT_RGBA;
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = LCT_RGBA;
    state.info_png.color.bitdepth = 8;
    // Keep RGBA 8 whatever the pixels are, so every screenshot has the same layout.
    state.encoder.auto_convert = 0;
    unsigned char *png = nullptr;
    size_t png_len = 0;
    unsigned error = lodepng_encode(&png, &png_len, pixels, (unsigned)w, (unsigned)h, &state);
    lodepng_state_cleanup(&state);
    SDL_free(scaled);
    uint8_t *result = nullptr;
    if (!error && png) {
        // The PNG is copied into SDL's allocator, so the caller frees it with SDL_free like the
        // other buffers here, while lodepng's own buffer goes back through free.
        result = (uint8_t *)SDL_malloc(png_len ? png_len : 1);
        if (result) {
            SDL_memcpy(result, png, png_len);
            if (len) *len = png_len;
        }
    }
    free(png);
    return result;
}
