// Fonts and the glyph atlas: TrueType fonts loaded once per path, glyphs rasterised on first
// use at the pixel size asked for and packed into shared page textures with a skyline packer,
// kerning pairs cached, text measured, and labels drawn.
//
// Threads: the font map is shared by the render thread (labels) and the simulation thread
// (calcstringbox) and changes only under the render context's map lock. Glyph caches and pages
// belong to the render thread. The kerning cache is added to by the render thread only; its
// bucket heads are published with release stores, so the simulation thread's uncached
// measurement can read it at the same time. Nothing is freed before both threads are done
// (font_map_delete runs at shutdown).
#pragma once
#include <cstddef>
#include <cstdint>
#include <SDL.h>
#include <stb/stb_truetype.h>

struct render_context;

enum {
    FONT_MAP_BUCKETS = 256,
    FONTATLAS_CACHE_BUCKETS = 32,
    FONTATLAS_PAGE_MAX = 1024,   // pages are at most this wide and tall
    FONTATLAS_PADDING = 2,       // a glyph's cell is its bitmap plus this, half on each side
};

struct fontatlas_glyph {
    SDL_Texture *texture;        // the page holding the bitmap; none for a glyph too large for a page
    int32_t x, y;                // top-left of the bitmap in the page
    int32_t w, h;                // bitmap size in pixels
    float advance;               // pixels
    float left_side_bearing;     // pixels
    float x0, y0, x1, y1;        // bitmap box relative to the pen on the baseline, y down
};

struct fontatlas_glyph_entry {
    uint64_t key;                // fontatlas_glyph_key
    fontatlas_glyph *glyph;
    fontatlas_glyph_entry *next;
};

struct fontatlas_kerning_entry {
    int32_t first, second;       // codepoints
    float kerning;               // font units
    fontatlas_kerning_entry *next;
};

struct fontatlas_segment {
    int32_t x, y, width;         // y: the lowest free row of this stretch, from the top
    fontatlas_segment *next;
};

struct fontatlas_page {
    SDL_Texture *texture;        // ARGB8888, static; none when it could not be created
    fontatlas_segment *skyline;  // ordered by x, covering the page's width
    fontatlas_page *next;
};

struct fontatlas_packer {
    SDL_Renderer *renderer;
    int32_t page_width, page_height;
    fontatlas_page *pages;       // newest first
    fontatlas_glyph_entry *glyph_cache[FONTATLAS_CACHE_BUCKETS];
};

struct font_atlas {
    stbtt_fontinfo font_info;
    uint8_t *font_data;          // the whole file, owned (fontatlas_bytes_new)
    size_t font_size;
    fontatlas_packer *packer;
    float ascent;                // hhea, font units
    float descent;               // hhea, font units (negative)
    int16_t line_gap;            // hhea, font units
    uint8_t *refused_glyphs;     // one bit per glyph the font check refused (drawn as missing); none when none is
    fontatlas_kerning_entry *kerning_cache[FONTATLAS_CACHE_BUCKETS];  // heads read/written atomically
};

struct font_map_entry {
    char *path;                  // owned copy, the key
    font_atlas *atlas;           // none records a failed load: the file is not tried again
    font_map_entry *next;
};

// A rasterised glyph waiting for its place in a page.
struct fontatlas_pending_glyph {
    uint64_t key;
    uint32_t *pixels;            // w x h ARGB, white with coverage as alpha; none when w or h is 0
                                 // or the glyph is too large for a page
    fontatlas_glyph glyph;       // metrics, w and h; texture and position are filled by placement
};

// ---- the font map ----

// Bucket of a path: h = 5, then h = (h * 33) ^ byte for every byte, in 8 bits.
uint32_t font_map_bucket(const char *path);
// FONT_MAP_BUCKETS empty chains (SDL_calloc), for render_context.font_map.
font_map_entry **font_map_new();
// Frees every entry with its atlas, then the buckets; none is ignored.
void font_map_delete(void *font_map);
// The atlas for a font path: the default font for none, for a path whose load failed, and when
// no entry can be made; a new path is loaded once and entered whether or not it loaded.
// Never none while the default font exists. Any thread.
font_atlas *lookup_font(render_context *ctx, const char *path);

// ---- font bytes ----

// The TrueType reader takes a font's CFF data to be 512 MiB long from the table's start, whatever
// the file holds, and clamps its reads to that size only.
enum : size_t { FONTATLAS_CFF_SPAN = (size_t)512 << 20 };
// A read-only copy of a font file at the start of an address-space reservation that reaches
// FONTATLAS_CFF_SPAN past the file's end, so any read the reader makes from a table within the
// file lands in the copy or in zero pages that are never committed. None when the reservation
// cannot be made. Freed (the whole reservation) by fontatlas_bytes_free with the same length.
uint8_t *fontatlas_bytes_new(const void *data, size_t len);
void fontatlas_bytes_free(uint8_t *bytes, size_t len);
// The size of the reservation behind a copy of `len` bytes.
size_t fontatlas_bytes_reserved(size_t len);

// ---- atlases ----

// Loads the font file through the virtual file system. None on failure, with SDL's error text
// "Couldn't load '%s': %s", "Font '%s' is bogus or corrupt", or for a font collection or a colour
// bitmap font "Font '%s' " and the reason fontatlas_unusable_kind gives. Creates no texture, so any
// thread may call it.
font_atlas *fontatlas_new(SDL_Renderer *renderer, const char *path);
// The same, with why it failed, for a log line naming the file: "does not exist", "could not be
// read (...)", "is bogus or corrupt: ..." or "could not be loaded (out of memory)".
font_atlas *fontatlas_load(SDL_Renderer *renderer, const char *path, char *why, size_t why_size);
void fontatlas_delete(font_atlas *atlas);
// True, with the reason in why, for a well-formed file labels cannot use: a font collection
// (.ttc), or a font whose glyphs are colour bitmaps only (CBDT or sbix, as in colour emoji
// fonts). The reason ends a sentence that starts with the file's name.
bool fontatlas_unusable_kind(const uint8_t *data, size_t len, char *why, size_t why_size);
// True when the file's table directory, the tables read before any glyph and, for CFF outlines,
// every INDEX, DICT and FDSelect the reader follows lie within the file, so the font can be
// handed to the TrueType reader. A glyph whose data lies outside the glyph table, or whose
// outline the reader would read one point past (and a composite using it), spoils only itself: *refused_glyphs receives a bitmap of such
// glyphs (SDL_malloc'd, one bit per glyph, none when there are none), which must not be drawn;
// without refused_glyphs a font with such a glyph is not sane.
bool fontatlas_font_is_sane(const uint8_t *data, size_t len, uint8_t **refused_glyphs = nullptr);
// Pixels per font unit at a pixel size: size / (ascent - descent).
// The font's glyph for a code point, or 0 (the missing glyph) when it has none.
int fontatlas_glyph_index(const font_atlas *atlas, uint32_t codepoint);
float fontatlas_scale(const font_atlas *atlas, float size);

// Glyph key: codepoint in the high 32 bits, (size * 10000) truncated in the low 32 bits.
uint64_t fontatlas_glyph_key(uint32_t codepoint, float size);
// Thomas Wang's 32-bit integer hash; the cache bucket is its low 5 bits.
uint32_t fontatlas_hash(uint32_t k);
uint32_t fontatlas_glyph_bucket(uint64_t key);
uint32_t fontatlas_kerning_bucket(uint32_t first, uint32_t second);

// Makes sure every codepoint of the array that the font has is cached at that size.
void fontatlas_cacheglyphs(font_atlas *atlas, const uint32_t *codepoints, int count, float size);
// The cached glyph, or none.
const fontatlas_glyph *fontatlas_find_glyph(const font_atlas *atlas, uint32_t codepoint, float size);
// Kerning between two codepoints in font units times scale; 0 when either is 0. With cache set
// (render thread only) a computed pair is entered into the kerning cache.
float fontatlas_get_kerningadvance(font_atlas *atlas, uint32_t first, uint32_t second, bool cache, float scale);
// Width and line height in pixels of a UTF-8 text at a pixel size, without touching the glyph
// cache: advances are truncated to hundredths of a pixel. Either output may be none. Any thread.
void fontatlas_calcstringrect_uncached(font_atlas *atlas, const char *text, float *width, float *height, float size);

// Sort order of pending glyphs (qsort on fontatlas_pending_glyph): taller first, then wider.
int glyph_size_compare(const void *a, const void *b);
// Places one pending glyph in the packer's pages (a new page when none has room), uploads its
// pixels and caches it. A glyph whose cell is larger than a page is cached without a texture.
// False only when memory ran out (the glyph stays uncached).
bool atlas_place_glyph(fontatlas_packer *packer, fontatlas_pending_glyph *pending);
// An empty packer whose pages are min(max texture size, 1024) square (4096 stands for a
// reported 0); none renderer gives 1024 and pages without textures.
fontatlas_packer *fontatlas_packer_new(SDL_Renderer *renderer);
void fontatlas_packer_delete(fontatlas_packer *packer);

// ---- measuring ----

// Width in pixels of a text at a pixel size from the glyph cache (caching missing glyphs) and
// the cached kerning, as labels are laid out. Render thread.
float fontatlas_measure_text(font_atlas *atlas, const char *text, float size);
// Caches the glyphs of a text that are missing at a size, a batch at a time so that each batch
// is packed tallest first. Render thread.
void fontatlas_cache_text(font_atlas *atlas, const char *text, float size);
