// Fonts and the glyph atlas. See font_atlas.h for the threading rules.
#include "render/font_atlas.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <physfs.h>

#include "scene/scene_format.h"
#include "host/log.h"
#include "host/util.h"
#include "render/render_context_fields.h"

static uint16_t font_be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
static uint32_t font_be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// ---- font map -----------------------------------------------------------------------------

uint32_t font_map_bucket(const char *path)
{
    uint8_t h = 5;
    for (const uint8_t *p = (const uint8_t *)path; p && *p; p++) h = (uint8_t)((uint8_t)(h * 33) ^ *p);
    return h;
}

font_map_entry **font_map_new()
{
    return (font_map_entry **)SDL_calloc(FONT_MAP_BUCKETS, sizeof(font_map_entry *));
}

void font_map_delete(void *font_map)
{
    font_map_entry **map = (font_map_entry **)font_map;
    if (!map) return;
    for (int i = 0; i < FONT_MAP_BUCKETS; i++) {
        font_map_entry *e = map[i];
        while (e) {
            font_map_entry *next = e->next;
            fontatlas_delete(e->atlas);
            SDL_free(e->path);
            SDL_free(e);
            e = next;
        }
    }
    SDL_free(map);
}

static void font_map_lock(render_context *ctx)
{
    if (ctx->map_lock) SDL_LockMutex(ctx->map_lock);
}

static void font_map_unlock(render_context *ctx)
{
    if (ctx->map_lock) SDL_UnlockMutex(ctx->map_lock);
}

// Caller holds the map lock.
static font_map_entry *font_map_find(font_map_entry **map, const char *path)
{
    for (font_map_entry *e = map[font_map_bucket(path)]; e; e = e->next)
        if (SDL_strcmp(e->path, path) == 0) return e;
    return nullptr;
}

font_atlas *lookup_font(render_context *ctx, const char *path)
{
    if (!ctx) return nullptr;
    font_map_entry **map = (font_map_entry **)ctx->font_map;
    if (!path || !map) return ctx->default_font;

    font_map_lock(ctx);
    font_map_entry *found = font_map_find(map, path);
    font_atlas *known = found ? found->atlas : nullptr;
    font_map_unlock(ctx);
    if (found) return known ? known : ctx->default_font;

    // Loaded outside the lock so that the other thread is not held up by the file read; the
    // new atlas has no texture yet, so it may be dropped from here if the other thread won.
    char why[160];
    font_atlas *atlas = fontatlas_load(ctx->renderer, path, why, sizeof why);
    font_map_lock(ctx);
    found = font_map_find(map, path);
    if (found) {
        known = found->atlas;
        font_map_unlock(ctx);
        fontatlas_delete(atlas);
        return known ? known : ctx->default_font;
    }
    font_map_entry *e = (font_map_entry *)SDL_calloc(1, sizeof *e);
    char *copy = e ? SDL_strdup(path) : nullptr;
    if (!e || !copy) {
        font_map_unlock(ctx);
        SDL_free(e);
        fontatlas_delete(atlas);
        return ctx->default_font;
    }
    uint32_t b = font_map_bucket(path);
    e->path = copy;
    e->atlas = atlas;
    e->next = map[b];
    map[b] = e;
    font_map_unlock(ctx);
    // Said once per path: the failure is entered in the map and the file is not tried again.
    if (!atlas && *path)
        log_warn("Engine", "* WARNING: The font file =%s= %s; labels in it are drawn with the default font.", path, why);
    return atlas ? atlas : ctx->default_font;
}

// ---- font file checks ---------------------------------------------------------------------

struct font_tables {
    uint32_t cmap, head, hhea, hmtx, maxp, loca, glyf;
    uint32_t cmap_len, head_len, hhea_len, hmtx_len, maxp_len, loca_len, glyf_len;
};

static bool font_fits(size_t len, uint64_t offset, uint64_t need) { return offset <= len && need <= len - offset; }

// The character map subtable at an absolute offset: every table the glyph lookup walks must lie
// within the file (the reader does no bounds checks of its own).
static bool font_cmap_subtable_sane(const uint8_t *data, size_t len, uint64_t at)
{
    if (!font_fits(len, at, 4)) return false;
    uint16_t format = font_be16(data + at);
    // Format 0 is indexed up to its stated length, whatever that is.
    if (format == 0) return font_fits(len, at, 6 + 256) && font_fits(len, at, font_be16(data + at + 2));
    if (format == 6) {
        if (!font_fits(len, at, 10)) return false;
        return font_fits(len, at, 10 + 2 * (uint64_t)font_be16(data + at + 8));
    }
    if (format == 12 || format == 13) {
        if (!font_fits(len, at, 16)) return false;
        return font_fits(len, at, 16 + 12 * (uint64_t)font_be32(data + at + 12));
    }
    if (format != 4) return true;  // not read by the glyph lookup
    if (!font_fits(len, at, 14)) return false;
    uint32_t segcount = font_be16(data + at + 6) >> 1;
    uint32_t search_range = font_be16(data + at + 8) >> 1;
    uint32_t entry_selector = font_be16(data + at + 10);
    uint32_t range_shift = font_be16(data + at + 12) >> 1;
    // endCount, a pad, startCount, idDelta, idRangeOffset.
    if (segcount == 0 || !font_fits(len, at, 16 + 8 * (uint64_t)segcount)) return false;
    // The binary search reads endCount up to range_shift + search_range entries in.
    if (range_shift + search_range > segcount || entry_selector > 16 || (search_range >> entry_selector) > 1) return false;
    uint64_t start_counts = at + 16 + 2 * (uint64_t)segcount;
    uint64_t range_offsets = at + 16 + 6 * (uint64_t)segcount;
    for (uint32_t i = 0; i < segcount; i++) {
        uint16_t end = font_be16(data + at + 14 + 2 * i);
        uint16_t start = font_be16(data + start_counts + 2 * i);
        uint16_t offset = font_be16(data + range_offsets + 2 * i);
        if (offset == 0 || end < start) continue;
        uint64_t last = range_offsets + 2 * (uint64_t)i + offset + 2 * (uint64_t)(end - start);
        if (!font_fits(len, last, 2)) return false;
    }
    return true;
}

// Composite glyphs name other glyphs, and the rasteriser follows them by recursion with no limit
// of its own: a glyph that names itself, or a cycle, would overflow the stack.
enum { FONT_COMPOSITE_DEPTH_MAX = 16, FONT_DEPTH_REFUSED = 0xFE, FONT_DEPTH_VISITING = 0xFF };

// What font_glyph_depth answers besides a depth: the font cannot be read safely at all, or only
// this glyph cannot be drawn (it draws as missing) while the rest of the font can.
enum { FONT_GLYPH_BROKEN = 0, FONT_GLYPH_REFUSED = -1 };

struct font_glyf_walk {
    const uint8_t *data;
    const font_tables *t;
    bool long_loca;
    uint32_t glyphs;
    uint8_t *depth;  // per glyph: 0 not seen, FONT_DEPTH_VISITING, FONT_DEPTH_REFUSED, else 1 + depth of its parts
    bool refused_any;
};

static uint64_t font_loca_at(const font_glyf_walk *w, uint64_t g)
{
    const uint8_t *loca = w->data + w->t->loca;
    return w->long_loca ? font_be32(loca + 4 * g) : 2 * (uint64_t)font_be16(loca + 2 * g);
}

enum font_outline_fit { FONT_OUTLINE_FITS, FONT_OUTLINE_PAST_TABLE, FONT_OUTLINE_PAST_POINTS };

// A simple glyph's outline (contour ends, instructions, flags with their repeats, then the x
// and y coordinates whose sizes the flags give) must lie within the glyph table: the outline
// reader walks it without bounds checks.
static font_outline_fit font_simple_glyph_fits(const uint8_t *g, uint64_t glyf_len, uint64_t start, uint32_t contours)
{
    uint64_t at = start + 10 + 2 * (uint64_t)contours;
    if (!font_fits(glyf_len, at, 2)) return FONT_OUTLINE_PAST_TABLE;
    uint32_t points = (uint32_t)font_be16(g + at - 2) + 1;
    at += 2 + font_be16(g + at);
    uint64_t coordinate_bytes = 0;
    uint32_t repeat = 0;
    uint8_t flags = 0;
    for (uint32_t i = 0; i < points; i++) {
        if (repeat == 0) {
            if (!font_fits(glyf_len, at, 1)) return FONT_OUTLINE_PAST_TABLE;
            flags = g[at++];
            if (flags & 8) {
                if (!font_fits(glyf_len, at, 1)) return FONT_OUTLINE_PAST_TABLE;
                repeat = g[at++];
            }
        } else {
            repeat--;
        }
        coordinate_bytes += (flags & 2) ? 1 : (flags & 16) ? 0 : 2;
        coordinate_bytes += (flags & 4) ? 1 : (flags & 32) ? 0 : 2;
    }
    if (!font_fits(glyf_len, at, coordinate_bytes)) return FONT_OUTLINE_PAST_TABLE;
    // A contour that starts at the last point off the curve makes the reader look one point
    // past the outline for its start: only this glyph is affected.
    if (!(flags & 1)) {
        for (uint32_t k = 0; k < contours; k++) {
            uint32_t first = k == 0 ? 0 : (uint32_t)font_be16(g + start + 10 + 2 * (uint64_t)(k - 1)) + 1;
            if (first == points - 1) return FONT_OUTLINE_PAST_POINTS;
        }
    }
    return FONT_OUTLINE_FITS;
}

static int font_glyph_refuse(font_glyf_walk *w, uint32_t glyph)
{
    w->depth[glyph] = FONT_DEPTH_REFUSED;
    w->refused_any = true;
    return FONT_GLYPH_REFUSED;
}

// The depth of the glyph's composite tree (1 for a simple or empty glyph); FONT_GLYPH_BROKEN
// when it is deeper than the limit or cyclic; FONT_GLYPH_REFUSED when its data (or a part's)
// lies outside the glyph table, or its outline would be read one point past its end, which
// spoils that glyph only.
static int font_glyph_depth(font_glyf_walk *w, uint32_t glyph, int level)
{
    if (glyph >= w->glyphs) return 1;  // the reader treats an unknown glyph as empty
    if (w->depth[glyph] == FONT_DEPTH_VISITING) return FONT_GLYPH_BROKEN;
    if (w->depth[glyph] == FONT_DEPTH_REFUSED) return FONT_GLYPH_REFUSED;
    if (w->depth[glyph]) return w->depth[glyph];
    if (level > FONT_COMPOSITE_DEPTH_MAX) return FONT_GLYPH_BROKEN;
    uint64_t start = font_loca_at(w, glyph), end = font_loca_at(w, (uint64_t)glyph + 1);
    uint64_t glyf_len = w->t->glyf_len;
    if (start == end) return w->depth[glyph] = 1;
    // Data the glyph table does not hold spoils this glyph only.
    if (!font_fits(glyf_len, start, 10)) return font_glyph_refuse(w, glyph);
    const uint8_t *g = w->data + w->t->glyf;
    int16_t contours = (int16_t)font_be16(g + start);
    if (contours > 0) {
        font_outline_fit fit = font_simple_glyph_fits(g, glyf_len, start, (uint32_t)contours);
        if (fit != FONT_OUTLINE_FITS) return font_glyph_refuse(w, glyph);
    }
    if (contours >= 0) return w->depth[glyph] = 1;
    w->depth[glyph] = FONT_DEPTH_VISITING;
    int deepest = 0;
    bool refused_part = false;
    uint64_t at = start + 10;
    for (;;) {
        if (!font_fits(glyf_len, at, 4)) return font_glyph_refuse(w, glyph);
        uint16_t flags = font_be16(g + at);
        // Walked as the outline reader walks it: the part is an unsigned 16-bit index (large
        // CJK fonts name glyphs from 32,768 up), and the offsets (words or bytes) are skipped
        // only when they are x/y values, then a scale, an x and y scale, or a two-by-two matrix.
        uint16_t part = font_be16(g + at + 2);
        uint64_t args = (flags & 0x0002) ? ((flags & 0x0001) ? 4 : 2) : 0;
        uint64_t size = 4 + args + ((flags & 0x0008) ? 2 : (flags & 0x0040) ? 4 : (flags & 0x0080) ? 8 : 0);
        if (!font_fits(glyf_len, at, size)) return font_glyph_refuse(w, glyph);
        int d = font_glyph_depth(w, part, level + 1);
        if (d == FONT_GLYPH_BROKEN) return FONT_GLYPH_BROKEN;
        if (d == FONT_GLYPH_REFUSED) refused_part = true;
        else deepest = SDL_max(deepest, d);
        at += size;
        if (!(flags & 0x0020)) break;  // no more components
    }
    if (deepest + 1 > FONT_COMPOSITE_DEPTH_MAX) return FONT_GLYPH_BROKEN;
    if (refused_part) return font_glyph_refuse(w, glyph);
    return w->depth[glyph] = (uint8_t)(deepest + 1);
}

// False when a composite or outline breaks the font; otherwise *refused is a bitmap of the
// glyphs that draw as missing (SDL_malloc'd), or none when every glyph can be drawn.
static bool font_composites_sane(const uint8_t *data, const font_tables *t, bool long_loca, uint32_t glyphs,
                                 uint8_t **refused)
{
    *refused = nullptr;
    uint8_t *depth = (uint8_t *)SDL_calloc(glyphs ? glyphs : 1, 1);
    if (!depth) return false;
    font_glyf_walk w = {data, t, long_loca, glyphs, depth, false};
    bool sane = true;
    for (uint32_t g = 0; g < glyphs && sane; g++) sane = font_glyph_depth(&w, g, 1) != FONT_GLYPH_BROKEN;
    if (sane && w.refused_any) {
        *refused = (uint8_t *)SDL_calloc((glyphs + 7) / 8, 1);
        if (!*refused) sane = false;
        for (uint32_t g = 0; sane && g < glyphs; g++)
            if (depth[g] == FONT_DEPTH_REFUSED) (*refused)[g / 8] |= (uint8_t)(1u << (g % 8));
    }
    SDL_free(depth);
    return sane;
}

// ---- CFF outlines ----
// The reader walks the CFF data with its own cursor, clamped to 512 MiB rather than to the
// table, so every structure it follows is checked here to lie within the table: the INDEXes it
// skips through, the DICTs it searches, and the FDSelect of a CID font. A valid font passes.

static uint32_t font_cff_offset(const uint8_t *p, uint32_t size)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < size; i++) v = v << 8 | p[i];
    return v;
}

// An INDEX at `at` as the reader skips it: a count, then (unless 0) an offset size, count + 1
// offsets from 1, not decreasing, and the data up to the last offset. The end of the INDEX, or 0
// when it is malformed or runs past the table.
static uint64_t font_cff_index_end(const uint8_t *cff, uint64_t len, uint64_t at)
{
    if (!font_fits(len, at, 2)) return 0;
    uint32_t count = font_be16(cff + at);
    if (count == 0) return at + 2;
    if (!font_fits(len, at, 3)) return 0;
    uint32_t size = cff[at + 2];
    uint64_t offsets = at + 3, data = offsets + (uint64_t)(count + 1) * size;
    if (size < 1 || size > 4 || !font_fits(len, offsets, (uint64_t)(count + 1) * size)) return 0;
    uint32_t previous = 1;
    for (uint32_t i = 0; i <= count; i++) {
        uint32_t offset = font_cff_offset(cff + offsets + (uint64_t)i * size, size);
        if (offset < previous || (i == 0 && offset != 1)) return 0;
        previous = offset;
    }
    uint64_t end = data + previous - 1;
    return end <= len ? end : 0;
}

// Entry `i` of an INDEX that passed font_cff_index_end; false when there is no such entry.
static bool font_cff_index_entry(const uint8_t *cff, uint64_t at, uint32_t i, uint64_t *start, uint64_t *end)
{
    uint32_t count = font_be16(cff + at);
    if (i >= count) return false;
    uint32_t size = cff[at + 2];
    uint64_t offsets = at + 3, data = offsets + (uint64_t)(count + 1) * size - 1;
    *start = data + font_cff_offset(cff + offsets + (uint64_t)i * size, size);
    *end = data + font_cff_offset(cff + offsets + (uint64_t)(i + 1) * size, size);
    return true;
}

// One DICT operand skipped as the reader skips it; reads past `end` are zeros, as the reader's are.
static uint64_t font_cff_skip_operand(const uint8_t *d, uint64_t at, uint64_t end)
{
    uint8_t b0 = d[at];
    if (b0 == 30) {
        for (at++; at < end;) {
            uint8_t v = d[at++];
            if ((v & 0xF) == 0xF || (v >> 4) == 0xF) break;
        }
        return at;
    }
    uint64_t size = (b0 >= 32 && b0 <= 246) ? 1 : (b0 >= 247 && b0 <= 254) ? 2 : b0 == 28 ? 3 : b0 == 29 ? 5 : 1;
    return SDL_min(at + size, end);
}

// The reader's integer operand at `at` (advancing it); what it makes of a real number or a
// reserved byte is 0.
static uint32_t font_cff_int(const uint8_t *d, uint64_t *at, uint64_t end)
{
    auto byte = [&]() -> uint32_t { return *at < end ? d[(*at)++] : 0; };
    uint32_t b0 = byte();
    if (b0 >= 32 && b0 <= 246) return b0 - 139;
    if (b0 >= 247 && b0 <= 250) return (b0 - 247) * 256 + byte() + 108;
    if (b0 >= 251 && b0 <= 254) return (uint32_t)(-(int32_t)(b0 - 251) * 256 - (int32_t)byte() - 108);
    if (b0 == 28) {
        uint32_t v = byte() << 8;
        return v | byte();
    }
    if (b0 == 29) {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v = v << 8 | byte();
        return v;
    }
    return 0;
}

// The first `count` operands of the first entry of `key` in the DICT at [start, end), found as
// the reader finds them (two-byte operators are 0x100 | the second byte). Values not present stay
// as they were.
static void font_cff_dict_ints(const uint8_t *cff, uint64_t start, uint64_t end, int key, int count, uint32_t *out)
{
    uint64_t at = start;
    while (at < end) {
        uint64_t operands = at;
        while (at < end && cff[at] >= 28) at = font_cff_skip_operand(cff, at, end);
        uint64_t operands_end = at;
        int op = at < end ? cff[at++] : 0;
        if (op == 12) op = 0x100 | (at < end ? cff[at++] : 0);
        if (op != key) continue;
        for (int i = 0; i < count && operands < operands_end; i++) out[i] = font_cff_int(cff, &operands, operands_end);
        return;
    }
}

// The Private DICT a font DICT names, and the local subroutines INDEX it names, within the table.
static bool font_cff_private_sane(const uint8_t *cff, uint64_t len, uint64_t dict, uint64_t dict_end)
{
    uint32_t loc[2] = {0, 0};  // size, offset
    font_cff_dict_ints(cff, dict, dict_end, 18, 2, loc);
    if (!loc[0] || !loc[1]) return true;  // none: the reader looks no further
    if (!font_fits(len, loc[1], loc[0])) return false;
    uint32_t subrs = 0;
    font_cff_dict_ints(cff, loc[1], (uint64_t)loc[1] + loc[0], 19, 1, &subrs);
    // The reader adds the two offsets as 32-bit numbers.
    return !subrs || font_cff_index_end(cff, len, (uint32_t)(loc[1] + subrs)) != 0;
}

// Format 0 is a font DICT number per glyph; format 3 is ranges (a first glyph, then a number and
// the glyph that ends the range for each), which must start at glyph 0, rise, and reach the
// glyph count. Other formats give no font DICT. Glyph 0, the missing glyph, is drawn even when
// the font counts no glyphs.
static bool font_cff_fd_select_sane(const uint8_t *p, uint64_t len, uint32_t glyphs, uint32_t fonts)
{
    glyphs = SDL_max(glyphs, 1u);
    if (len < 1) return false;
    if (p[0] == 0) {
        if (!font_fits(len, 1, glyphs)) return false;
        for (uint32_t g = 0; g < glyphs; g++)
            if (p[1 + g] >= fonts) return false;
        return true;
    }
    if (p[0] != 3 || len < 5) return false;
    uint32_t ranges = font_be16(p + 1);
    if (ranges == 0 || !font_fits(len, 5, 3 * (uint64_t)ranges) || font_be16(p + 3) != 0) return false;
    uint32_t start = 0;
    for (uint32_t i = 0; i < ranges; i++) {
        uint32_t font = p[5 + 3 * i], end = font_be16(p + 6 + 3 * i);
        if (font >= fonts || end <= start) return false;
        start = end;
    }
    return start >= glyphs;
}

static bool font_cff_sane(const uint8_t *cff, uint64_t len, uint32_t glyphs)
{
    if (len < 4) return false;
    uint64_t name_end = font_cff_index_end(cff, len, cff[2]);
    uint64_t top_index = name_end, top_end = name_end ? font_cff_index_end(cff, len, top_index) : 0;
    uint64_t strings_end = top_end ? font_cff_index_end(cff, len, top_end) : 0;
    if (!strings_end || !font_cff_index_end(cff, len, strings_end)) return false;  // the last: global subroutines
    uint64_t dict = 0, dict_end = 0;
    if (!font_cff_index_entry(cff, top_index, 0, &dict, &dict_end)) return false;
    uint32_t charstrings = 0, fd_array = 0, fd_select = 0;
    font_cff_dict_ints(cff, dict, dict_end, 17, 1, &charstrings);
    font_cff_dict_ints(cff, dict, dict_end, 0x100 | 36, 1, &fd_array);
    font_cff_dict_ints(cff, dict, dict_end, 0x100 | 37, 1, &fd_select);
    if (!charstrings || !font_cff_index_end(cff, len, charstrings)) return false;
    if (!font_cff_private_sane(cff, len, dict, dict_end)) return false;
    if (!fd_array) return true;
    // A CID font: every font DICT's Private DICT, and an FDSelect that gives every glyph one of
    // those font DICTs (the reader takes whatever an out-of-range number points at as a DICT).
    if (!fd_select || !font_cff_index_end(cff, len, fd_array)) return false;
    uint32_t fonts = font_be16(cff + fd_array);
    for (uint32_t i = 0; font_cff_index_entry(cff, fd_array, i, &dict, &dict_end); i++)
        if (!font_cff_private_sane(cff, len, dict, dict_end)) return false;
    return font_cff_fd_select_sane(cff + fd_select, len > fd_select ? len - fd_select : 0, glyphs, fonts);
}

bool fontatlas_font_is_sane(const uint8_t *data, size_t len, uint8_t **refused_glyphs)
{
    if (refused_glyphs) *refused_glyphs = nullptr;
    if (!data || len < 12 || len > (size_t)INT32_MAX) return false;
    uint32_t version = font_be32(data);
    if (version != 0x00010000 && version != 0x74727565 /* true */ && version != 0x4F54544F /* OTTO */ &&
        version != 0x74797031 /* typ1 */ && version != 0x31000000)
        return false;
    uint32_t count = font_be16(data + 4);
    if (!font_fits(len, 12, 16 * (uint64_t)count)) return false;
    font_tables t = {};
    uint32_t seen = 0;
    bool cff = false;
    uint32_t cff_at = 0, cff_len = 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *rec = data + 12 + 16 * i;
        uint32_t offset = font_be32(rec + 8), length = font_be32(rec + 12);
        if (!font_fits(len, offset, length)) return false;
        struct { const char *tag; uint32_t *off, *len; } known[] = {
            {"cmap", &t.cmap, &t.cmap_len}, {"head", &t.head, &t.head_len}, {"hhea", &t.hhea, &t.hhea_len},
            {"hmtx", &t.hmtx, &t.hmtx_len}, {"maxp", &t.maxp, &t.maxp_len}, {"loca", &t.loca, &t.loca_len},
            {"glyf", &t.glyf, &t.glyf_len},
        };
        // The reader takes the first table of each tag, wherever it lies (offset 0 included).
        for (uint32_t k = 0; k < SDL_arraysize(known); k++)
            if (SDL_memcmp(rec, known[k].tag, 4) == 0 && !(seen & (1u << k))) {
                seen |= 1u << k;
                *known[k].off = offset;
                *known[k].len = length;
            }
        // The reader takes the first CFF table.
        if (SDL_memcmp(rec, "CFF ", 4) == 0 && !cff) {
            cff = true;
            cff_at = offset;
            cff_len = length;
        }
    }
    if (!t.cmap || !t.head || !t.hhea || !t.hmtx || !t.maxp) return false;
    if (t.cmap_len < 4 || t.head_len < 54 || t.hhea_len < 36 || t.maxp_len < 6) return false;
    uint32_t glyphs = font_be16(data + t.maxp + 4);
    uint32_t long_metrics = font_be16(data + t.hhea + 34);
    if (long_metrics == 0) return false;
    uint64_t hmtx_need = 4 * (uint64_t)long_metrics + (glyphs > long_metrics ? 2 * (uint64_t)(glyphs - long_metrics) : 0);
    if (t.hmtx_len < hmtx_need) return false;
    if (t.glyf) {
        bool long_loca = font_be16(data + t.head + 50) != 0;
        // Where each glyph starts is judged glyph by glyph (font_glyph_depth).
        uint64_t entries = (uint64_t)glyphs + 1;
        if (!t.loca || t.loca_len < entries * (long_loca ? 4 : 2)) return false;
    }
    uint32_t subtables = font_be16(data + t.cmap + 2);
    if (t.cmap_len < 4 + 8 * (uint64_t)subtables) return false;
    for (uint32_t i = 0; i < subtables; i++) {
        uint64_t at = (uint64_t)t.cmap + font_be32(data + t.cmap + 4 + 8 * i + 4);
        if (!font_cmap_subtable_sane(data, len, at)) return false;
    }
    if (!t.glyf) return cff && font_cff_sane(data + cff_at, cff_len, glyphs);
    bool long_loca = font_be16(data + t.head + 50) != 0;
    uint8_t *refused = nullptr;
    if (!font_composites_sane(data, &t, long_loca, glyphs, &refused)) return false;
    // A caller that cannot leave single glyphs out takes none of the font.
    if (refused && !refused_glyphs) {
        SDL_free(refused);
        return false;
    }
    if (refused_glyphs) *refused_glyphs = refused;
    return true;
}

// ---- font bytes ---------------------------------------------------------------------------

size_t fontatlas_bytes_reserved(size_t len)
{
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    // Any table starts within the file, so its 512 MiB end is within the file's pages plus that.
    return (len + page - 1) / page * page + FONTATLAS_CFF_SPAN;
}

uint8_t *fontatlas_bytes_new(const void *data, size_t len)
{
    if (len > SIZE_MAX - 2 * FONTATLAS_CFF_SPAN) return nullptr;
    size_t reserved = fontatlas_bytes_reserved(len), head = reserved - FONTATLAS_CFF_SPAN;
    // Read-only private pages cost no commit charge until written; only the file's are.
    void *p = mmap(nullptr, reserved, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (head && mprotect(p, head, PROT_READ | PROT_WRITE) != 0) {
        munmap(p, reserved);
        return nullptr;
    }
    if (len) SDL_memcpy(p, data, len);
    if (head) mprotect(p, head, PROT_READ);
    return (uint8_t *)p;
}

void fontatlas_bytes_free(uint8_t *bytes, size_t len)
{
    if (bytes) munmap(bytes, fontatlas_bytes_reserved(len));
}

// ---- atlases ------------------------------------------------------------------------------

float fontatlas_scale(const font_atlas *atlas, float size) { return size / (atlas->ascent - atlas->descent); }

int fontatlas_glyph_index(const font_atlas *atlas, uint32_t codepoint)
{
    if (codepoint == 0 || codepoint > 0x10FFFF) return 0;
    // The character map may name a glyph the font does not have; the metrics reader would
    // then read past its table.
    int glyph = stbtt_FindGlyphIndex(&atlas->font_info, (int)codepoint);
    if (glyph < 0 || glyph >= atlas->font_info.numGlyphs) return 0;
    // A glyph the font check refused draws as missing.
    if (atlas->refused_glyphs && (atlas->refused_glyphs[glyph / 8] >> (glyph % 8) & 1)) return 0;
    return glyph;
}

fontatlas_packer *fontatlas_packer_new(SDL_Renderer *renderer)
{
    fontatlas_packer *packer = (fontatlas_packer *)SDL_calloc(1, sizeof *packer);
    if (!packer) return nullptr;
    int side = FONTATLAS_PAGE_MAX;
    SDL_RendererInfo info;
    if (renderer && SDL_GetRendererInfo(renderer, &info) == 0) {
        // The software renderer reports 0: no limit known.
        int max_w = info.max_texture_width > 0 ? info.max_texture_width : 4096;
        int max_h = info.max_texture_height > 0 ? info.max_texture_height : 4096;
        side = SDL_min(SDL_min(max_w, max_h), side);
    }
    packer->renderer = renderer;
    packer->page_width = side;
    packer->page_height = side;
    return packer;
}

static void fontatlas_free_skyline(fontatlas_segment *s)
{
    while (s) {
        fontatlas_segment *next = s->next;
        SDL_free(s);
        s = next;
    }
}

void fontatlas_packer_delete(fontatlas_packer *packer)
{
    if (!packer) return;
    for (fontatlas_page *p = packer->pages; p;) {
        fontatlas_page *next = p->next;
        if (p->texture) SDL_DestroyTexture(p->texture);
        fontatlas_free_skyline(p->skyline);
        SDL_free(p);
        p = next;
    }
    for (int i = 0; i < FONTATLAS_CACHE_BUCKETS; i++) {
        for (fontatlas_glyph_entry *e = packer->glyph_cache[i]; e;) {
            fontatlas_glyph_entry *next = e->next;
            SDL_free(e->glyph);
            SDL_free(e);
            e = next;
        }
    }
    SDL_free(packer);
}

void fontatlas_delete(font_atlas *atlas)
{
    if (!atlas) return;
    fontatlas_packer_delete(atlas->packer);
    for (int i = 0; i < FONTATLAS_CACHE_BUCKETS; i++) {
        for (fontatlas_kerning_entry *e = atlas->kerning_cache[i]; e;) {
            fontatlas_kerning_entry *next = e->next;
            SDL_free(e);
            e = next;
        }
    }
    fontatlas_bytes_free(atlas->font_data, atlas->font_size);
    SDL_free(atlas->refused_glyphs);
    SDL_free(atlas);
}

bool fontatlas_unusable_kind(const uint8_t *data, size_t len, char *why, size_t why_size)
{
    if (!data || len < 12) return false;
    if (SDL_memcmp(data, "ttcf", 4) == 0) {
        SDL_snprintf(why, why_size,
                     "is a font collection of %u font%s: labels use single fonts (.ttf or .otf files), so save "
                     "the one you want as a file of its own",
                     (unsigned)font_be32(data + 8), font_be32(data + 8) == 1 ? "" : "s");
        return true;
    }
    uint32_t version = font_be32(data);
    if (version != 0x00010000 && version != 0x74727565 /* true */ && version != 0x4F54544F /* OTTO */) return false;
    uint32_t count = font_be16(data + 4);
    if (!font_fits(len, 12, 16 * (uint64_t)count)) return false;
    bool outlines = false, colour_bitmaps = false;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *tag = data + 12 + 16 * i;
        outlines = outlines || SDL_memcmp(tag, "glyf", 4) == 0 || SDL_memcmp(tag, "CFF ", 4) == 0 || SDL_memcmp(tag, "CFF2", 4) == 0;
        colour_bitmaps = colour_bitmaps || SDL_memcmp(tag, "CBDT", 4) == 0 || SDL_memcmp(tag, "sbix", 4) == 0;
    }
    if (outlines || !colour_bitmaps) return false;
    SDL_snprintf(why, why_size,
                 "has colour bitmap glyphs only: labels are drawn from outline glyphs (TrueType or CFF), which "
                 "colour emoji fonts like this one do not have");
    return true;
}

static font_atlas *fontatlas_bogus(font_atlas *atlas, const char *path)
{
    fontatlas_bytes_free(atlas->font_data, atlas->font_size);
    SDL_free(atlas->refused_glyphs);
    SDL_free(atlas);
    SDL_SetError("Font '%s' is bogus or corrupt", path);
    return nullptr;
}

font_atlas *fontatlas_new(SDL_Renderer *renderer, const char *path)
{
    char why[160];
    return fontatlas_load(renderer, path, why, sizeof why);
}

font_atlas *fontatlas_load(SDL_Renderer *renderer, const char *path, char *why, size_t why_size)
{
    if (!path) path = "";
    size_t len = 0;
    char *data = loadfile(path, &len);
    if (!data) {
        PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
        const char *physfs_why = PHYSFS_getErrorByCode(code);
        if (!physfs_why) physfs_why = "unknown error";
        SDL_SetError("Couldn't load '%s': %s", path, physfs_why);
        if (code == PHYSFS_ERR_NOT_FOUND) SDL_snprintf(why, why_size, "does not exist");
        else SDL_snprintf(why, why_size, "could not be read (%s)", physfs_why);
        return nullptr;
    }
    // Files that are fonts of a kind labels cannot use say so; for the rest the check's verdict
    // is the usual one, and what else can fail here is memory.
    if (fontatlas_unusable_kind((const uint8_t *)data, len, why, why_size)) {
        SDL_free(data);
        SDL_SetError("Font '%s' %s", path, why);
        return nullptr;
    }
    SDL_snprintf(why, why_size, "is bogus or corrupt: not a TrueType or OpenType font that can be read");
    uint8_t *bytes = fontatlas_bytes_new(data, len);
    SDL_free(data);
    font_atlas *atlas = bytes ? (font_atlas *)SDL_calloc(1, sizeof *atlas) : nullptr;
    if (!atlas) {
        fontatlas_bytes_free(bytes, len);
        SDL_OutOfMemory();
        SDL_snprintf(why, why_size, "could not be loaded (out of memory)");
        return nullptr;
    }
    atlas->font_data = bytes;
    atlas->font_size = len;
    // The TrueType reader trusts the file's offsets; a file that fails the checks is treated as
    // one it could not parse.
    if (!fontatlas_font_is_sane(atlas->font_data, len, &atlas->refused_glyphs) ||
        !stbtt_InitFont(&atlas->font_info, atlas->font_data, 0))
        return fontatlas_bogus(atlas, path);
    const uint8_t *hhea = atlas->font_data + atlas->font_info.hhea;
    atlas->ascent = (float)(int16_t)font_be16(hhea + 4);
    atlas->descent = (float)(int16_t)font_be16(hhea + 6);
    atlas->line_gap = (int16_t)font_be16(hhea + 8);
    // Every size is divided by this height.
    if (atlas->ascent - atlas->descent <= 0) return fontatlas_bogus(atlas, path);
    atlas->packer = fontatlas_packer_new(renderer);
    if (!atlas->packer) {
        fontatlas_delete(atlas);
        SDL_OutOfMemory();
        SDL_snprintf(why, why_size, "could not be loaded (out of memory)");
        return nullptr;
    }
    return atlas;
}

// ---- caches -------------------------------------------------------------------------------

uint32_t fontatlas_hash(uint32_t k)
{
    k = (k ^ 61) ^ (k >> 16);
    k = k * 9;
    k = k ^ (k >> 4);
    k = k * 0x27d4eb2du;
    k = k ^ (k >> 15);
    return k;
}

uint64_t fontatlas_glyph_key(uint32_t codepoint, float size)
{
    uint32_t size_key = (uint32_t)scene_i32_from_double((double)size * 10000.0);
    return (uint64_t)codepoint << 32 | size_key;
}

uint32_t fontatlas_glyph_bucket(uint64_t key)
{
    uint32_t codepoint = (uint32_t)(key >> 32), size_key = (uint32_t)key;
    return fontatlas_hash((codepoint & 0xFFFF) * 65536u + (size_key & 0xFFFF)) & (FONTATLAS_CACHE_BUCKETS - 1);
}

uint32_t fontatlas_kerning_bucket(uint32_t first, uint32_t second)
{
    return fontatlas_hash(second * 65536u + (first & 0xFFFF)) & (FONTATLAS_CACHE_BUCKETS - 1);
}

static const fontatlas_glyph *fontatlas_find_key(const fontatlas_packer *packer, uint64_t key)
{
    for (const fontatlas_glyph_entry *e = packer->glyph_cache[fontatlas_glyph_bucket(key)]; e; e = e->next)
        if (e->key == key) return e->glyph;
    return nullptr;
}

const fontatlas_glyph *fontatlas_find_glyph(const font_atlas *atlas, uint32_t codepoint, float size)
{
    if (!atlas || !atlas->packer) return nullptr;
    return fontatlas_find_key(atlas->packer, fontatlas_glyph_key(codepoint, size));
}

float fontatlas_get_kerningadvance(font_atlas *atlas, uint32_t first, uint32_t second, bool cache, float scale)
{
    if (!atlas || first == 0 || second == 0) return 0;
    fontatlas_kerning_entry **bucket = &atlas->kerning_cache[fontatlas_kerning_bucket(first, second)];
    for (fontatlas_kerning_entry *e = __atomic_load_n(bucket, __ATOMIC_ACQUIRE); e; e = e->next)
        if (e->first == (int32_t)first && e->second == (int32_t)second) return e->kerning * scale;
    float kerning = 0;
    if (atlas->font_info.kern || atlas->font_info.gpos)
        kerning = (float)stbtt_GetGlyphKernAdvance(&atlas->font_info, fontatlas_glyph_index(atlas, first),
                                                   fontatlas_glyph_index(atlas, second));
    if (!cache) return kerning * scale;
    fontatlas_kerning_entry *e = (fontatlas_kerning_entry *)SDL_malloc(sizeof *e);
    if (!e) return kerning * scale;
    e->first = (int32_t)first;
    e->second = (int32_t)second;
    e->kerning = kerning;
    e->next = __atomic_load_n(bucket, __ATOMIC_RELAXED);
    // Published whole: a measuring thread walking the bucket sees either the old head or this.
    __atomic_store_n(bucket, e, __ATOMIC_RELEASE);
    return kerning * scale;
}

// ---- packing ------------------------------------------------------------------------------

int glyph_size_compare(const void *a, const void *b)
{
    const fontatlas_glyph *ga = &((const fontatlas_pending_glyph *)a)->glyph;
    const fontatlas_glyph *gb = &((const fontatlas_pending_glyph *)b)->glyph;
    if (ga->h != gb->h) return ga->h > gb->h ? -1 : 1;
    if (ga->w != gb->w) return ga->w > gb->w ? -1 : 1;
    return 0;
}

// The best position for a cell of cw x ch on a page: the segment that starts it (and the one
// before, for the splice), and the cell's top edge. False when the page has no room.
static bool skyline_find(const fontatlas_page *page, int64_t cw, int64_t ch, int32_t page_w, int32_t page_h,
                         fontatlas_segment **best_prev, fontatlas_segment **best, int32_t *best_top)
{
    int64_t best_bottom = INT64_MAX;
    fontatlas_segment *prev = nullptr;
    *best = nullptr;
    for (fontatlas_segment *s = page->skyline; s; prev = s, s = s->next) {
        if (s->x + cw > page_w) break;  // segments are ordered by x: the rest start further right
        int32_t top = 0;
        for (const fontatlas_segment *t = s; t && t->x < s->x + cw; t = t->next) top = SDL_max(top, t->y);
        int64_t bottom = top + ch;
        if (bottom > page_h) continue;
        if (bottom < best_bottom || (bottom == best_bottom && s->width < (*best)->width)) {
            best_bottom = bottom;
            *best = s;
            *best_prev = prev;
            *best_top = top;
        }
    }
    return *best != nullptr;
}

// The cell's new segment takes the chosen segment's place; segments it covers go, one it
// covers in part is shortened from the left, then equal neighbours merge.
static void skyline_record(fontatlas_page *page, fontatlas_segment *prev, fontatlas_segment *chosen,
                           fontatlas_segment *added)
{
    int32_t end = added->x + added->width;
    added->next = chosen;
    if (prev) prev->next = added;
    else page->skyline = added;
    fontatlas_segment *s = chosen;
    while (s && s->x < end) {
        if (s->x + s->width <= end) {
            fontatlas_segment *next = s->next;
            SDL_free(s);
            added->next = next;
            s = next;
            continue;
        }
        s->width -= end - s->x;
        s->x = end;
        break;
    }
    for (fontatlas_segment *a = page->skyline; a && a->next;) {
        fontatlas_segment *b = a->next;
        if (a->y == b->y) {
            a->width += b->width;
            a->next = b->next;
            SDL_free(b);
        } else {
            a = b;
        }
    }
}

static fontatlas_page *fontatlas_new_page(fontatlas_packer *packer)
{
    fontatlas_page *page = (fontatlas_page *)SDL_calloc(1, sizeof *page);
    fontatlas_segment *seg = (fontatlas_segment *)SDL_calloc(1, sizeof *seg);
    if (!page || !seg) {
        SDL_free(page);
        SDL_free(seg);
        return nullptr;
    }
    seg->width = packer->page_width;
    page->skyline = seg;
    if (packer->renderer) {
        page->texture = SDL_CreateTexture(packer->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                                          packer->page_width, packer->page_height);
    }
    if (page->texture) {
        SDL_SetTextureBlendMode(page->texture, SDL_BLENDMODE_BLEND);
        // Cell borders must read as empty; a fresh texture's content is not defined everywhere.
        void *zeros = SDL_calloc((size_t)packer->page_width * packer->page_height, 4);
        if (zeros) SDL_UpdateTexture(page->texture, nullptr, zeros, packer->page_width * 4);
        SDL_free(zeros);
    }
    page->next = packer->pages;
    packer->pages = page;
    return page;
}

static bool fontatlas_cache_glyph(fontatlas_packer *packer, uint64_t key, const fontatlas_glyph *glyph)
{
    fontatlas_glyph_entry *e = (fontatlas_glyph_entry *)SDL_malloc(sizeof *e);
    fontatlas_glyph *g = (fontatlas_glyph *)SDL_malloc(sizeof *g);
    if (!e || !g) {
        SDL_free(e);
        SDL_free(g);
        return false;
    }
    *g = *glyph;
    uint32_t b = fontatlas_glyph_bucket(key);
    e->key = key;
    e->glyph = g;
    e->next = packer->glyph_cache[b];
    packer->glyph_cache[b] = e;
    return true;
}

bool atlas_place_glyph(fontatlas_packer *packer, fontatlas_pending_glyph *pending)
{
    fontatlas_glyph *glyph = &pending->glyph;
    int64_t cw = (int64_t)glyph->w + FONTATLAS_PADDING, ch = (int64_t)glyph->h + FONTATLAS_PADDING;
    if (cw > packer->page_width || ch > packer->page_height) {
        // Too large for any page: the metrics still advance the pen.
        glyph->texture = nullptr;
        glyph->x = glyph->y = 0;
        return fontatlas_cache_glyph(packer, pending->key, glyph);
    }
    fontatlas_segment *added = (fontatlas_segment *)SDL_calloc(1, sizeof *added);
    if (!added) return false;
    fontatlas_page *page = nullptr;
    fontatlas_segment *prev = nullptr, *chosen = nullptr;
    int32_t top = 0;
    for (fontatlas_page *p = packer->pages; p && !page; p = p->next)
        if (skyline_find(p, cw, ch, packer->page_width, packer->page_height, &prev, &chosen, &top)) page = p;
    if (!page) {
        page = fontatlas_new_page(packer);
        if (!page || !skyline_find(page, cw, ch, packer->page_width, packer->page_height, &prev, &chosen, &top)) {
            SDL_free(added);
            return false;
        }
    }
    glyph->texture = page->texture;
    glyph->x = chosen->x + 1;
    glyph->y = top + 1;
    if (!fontatlas_cache_glyph(packer, pending->key, glyph)) {
        SDL_free(added);
        return false;
    }
    added->x = chosen->x;
    added->y = top + (int32_t)ch;
    added->width = (int32_t)cw;
    skyline_record(page, prev, chosen, added);
    if (page->texture && pending->pixels && glyph->w > 0 && glyph->h > 0) {
        SDL_Rect r = {glyph->x, glyph->y, glyph->w, glyph->h};
        SDL_UpdateTexture(page->texture, &r, pending->pixels, glyph->w * 4);
    }
    return true;
}

// Metrics and, when it fits a page, the coverage of one glyph. False when memory ran out.
static bool fontatlas_rasterise(font_atlas *atlas, int glyph_index, float scale, fontatlas_pending_glyph *out)
{
    const fontatlas_packer *packer = atlas->packer;
    int advance = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(&atlas->font_info, glyph_index, &advance, &lsb);
    fontatlas_glyph *g = &out->glyph;
    g->advance = advance * scale;
    g->left_side_bearing = lsb * scale;
    int bx0, by0, bx1, by1;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (stbtt_GetGlyphBox(&atlas->font_info, glyph_index, &bx0, &by0, &bx1, &by1)) {
        // The reader's own bitmap box at this scale, without a sub-pixel shift.
        x0 = std::floor((double)(bx0 * scale));
        y0 = std::floor((double)(-by1 * scale));
        x1 = std::ceil((double)(bx1 * scale));
        y1 = std::ceil((double)(-by0 * scale));
    }
    g->x0 = (float)x0;
    g->y0 = (float)y0;
    g->x1 = (float)x1;
    g->y1 = (float)y1;
    double w = x1 - x0, h = y1 - y0;
    const double largest = (double)INT32_MAX - (double)FONTATLAS_PADDING;
    g->w = (int32_t)SDL_min(w, largest);
    g->h = (int32_t)SDL_min(h, largest);
    out->pixels = nullptr;
    // A glyph that no page can hold is never uploaded: no need to rasterise it.
    if (g->w <= 0 || g->h <= 0 || g->w + FONTATLAS_PADDING > packer->page_width ||
        g->h + FONTATLAS_PADDING > packer->page_height)
        return true;
    size_t count = (size_t)g->w * (size_t)g->h;
    uint8_t *coverage = (uint8_t *)SDL_calloc(count, 1);
    uint32_t *pixels = coverage ? (uint32_t *)SDL_malloc(count * 4) : nullptr;
    if (!pixels) {
        SDL_free(coverage);
        return false;
    }
    stbtt_MakeGlyphBitmapSubpixel(&atlas->font_info, coverage, g->w, g->h, g->w, scale, scale, 0, 0, glyph_index);
    for (size_t i = 0; i < count; i++) pixels[i] = (uint32_t)coverage[i] << 24 | 0xFFFFFFu;
    SDL_free(coverage);
    out->pixels = pixels;
    return true;
}

void fontatlas_cacheglyphs(font_atlas *atlas, const uint32_t *codepoints, int count, float size)
{
    if (!atlas || !atlas->packer || !codepoints || count <= 0) return;
    // A size that is not a positive number gives no bitmap to make.
    if (!(size > 0) || !std::isfinite(size)) return;
    fontatlas_pending_glyph *pending = (fontatlas_pending_glyph *)SDL_calloc((size_t)count, sizeof *pending);
    if (!pending) return;
    float scale = fontatlas_scale(atlas, size);
    int n = 0;
    for (int i = 0; i < count; i++) {
        uint32_t cp = codepoints[i];
        if (cp == 0) continue;
        uint64_t key = fontatlas_glyph_key(cp, size);
        if (fontatlas_find_key(atlas->packer, key)) continue;
        int glyph_index = fontatlas_glyph_index(atlas, cp);
        if (glyph_index == 0) continue;
        pending[n].key = key;
        if (fontatlas_rasterise(atlas, glyph_index, scale, &pending[n])) n++;
    }
    if (n > 1) SDL_qsort(pending, (size_t)n, sizeof *pending, glyph_size_compare);
    for (int i = 0; i < n; i++)
        if (!atlas_place_glyph(atlas->packer, &pending[i])) break;
    for (int i = 0; i < n; i++) SDL_free(pending[i].pixels);
    SDL_free(pending);
}

// ---- measuring ----------------------------------------------------------------------------

void fontatlas_calcstringrect_uncached(font_atlas *atlas, const char *text, float *width, float *height, float size)
{
    if (width) *width = 0;
    if (height) *height = 0;
    if (!atlas) return;
    float scale = fontatlas_scale(atlas, size);
    if (height) *height = (atlas->ascent - atlas->descent + atlas->line_gap) * scale;
    if (!width) return;
    // Hundredths of a pixel, as whole numbers.
    int64_t sum = 0;
    const char *cursor = text ? text : "";
    uint32_t cp = utf8codepoint(&cursor);
    while (cp != 0) {
        uint32_t next = utf8codepoint(&cursor);
        int glyph_index = fontatlas_glyph_index(atlas, cp);
        if (glyph_index != 0) {
            int advance = 0, lsb = 0;
            stbtt_GetGlyphHMetrics(&atlas->font_info, glyph_index, &advance, &lsb);
            sum += scene_i32_from_double((double)(advance * scale * 100));
        }
        sum = scene_i32_from_double((double)sum + fontatlas_get_kerningadvance(atlas, cp, next, false, scale * 100));
        cp = next;
    }
    *width = (float)sum / 100.0f;
}

// Caches the glyphs of a text that are missing at a size, a batch at a time so that each batch
// is packed tallest first.
void fontatlas_cache_text(font_atlas *atlas, const char *text, float size)
{
    enum { BATCH = 64 };
    uint32_t missing[BATCH];
    int n = 0;
    const char *cursor = text;
    for (uint32_t cp = utf8codepoint(&cursor); cp != 0; cp = utf8codepoint(&cursor)) {
        if (fontatlas_find_glyph(atlas, cp, size)) continue;
        bool listed = false;
        for (int i = 0; i < n && !listed; i++) listed = missing[i] == cp;
        if (listed) continue;
        missing[n++] = cp;
        if (n == BATCH) {
            fontatlas_cacheglyphs(atlas, missing, n, size);
            n = 0;
        }
    }
    if (n > 0) fontatlas_cacheglyphs(atlas, missing, n, size);
}

float fontatlas_measure_text(font_atlas *atlas, const char *text, float size)
{
    if (!atlas || !text) return 0;
    fontatlas_cache_text(atlas, text, size);
    float scale = fontatlas_scale(atlas, size);
    float width = 0;
    const char *cursor = text;
    uint32_t cp = utf8codepoint(&cursor);
    while (cp != 0) {
        uint32_t next = utf8codepoint(&cursor);
        const fontatlas_glyph *g = fontatlas_find_glyph(atlas, cp, size);
        if (g) width += g->advance;
        width += fontatlas_get_kerningadvance(atlas, cp, next, true, scale);
        cp = next;
    }
    return width;
}
