// Fonts and the glyph atlas: the skyline packer, glyph and kerning caches, the font map and
// measuring (with FFI::Misc#calcstringbox).
#include <gtest/gtest.h>

#include "test_font_support.h"
#include "test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <physfs.h>
#include <SDL.h>

#include "scene/scene_format.h"
#include "natives/ffi.h"
#include "render/font_atlas.h"
#include "render/render_context.h"
#include "render/scene_interpreter.h"
#include "render/render_natives.h"

namespace {

// The offset of a table, or 0.
uint32_t table_offset(const std::vector<uint8_t> &font, const char *tag)
{
    int count = font[4] << 8 | font[5];
    for (int i = 0; i < count; i++) {
        const uint8_t *rec = &font[12 + 16 * i];
        if (std::memcmp(rec, tag, 4) == 0) return (uint32_t)rec[8] << 24 | rec[9] << 16 | rec[10] << 8 | rec[11];
    }
    return 0;
}

// ---- packer without a renderer ----------------------------------------------------------

struct Seg {
    int x, y, w;
};

fontatlas_page *add_page(fontatlas_packer *packer, const std::vector<Seg> &skyline)
{
    fontatlas_page *page = (fontatlas_page *)SDL_calloc(1, sizeof *page);
    fontatlas_segment **tail = &page->skyline;
    for (const Seg &s : skyline) {
        fontatlas_segment *seg = (fontatlas_segment *)SDL_calloc(1, sizeof *seg);
        seg->x = s.x;
        seg->y = s.y;
        seg->width = s.w;
        *tail = seg;
        tail = &seg->next;
    }
    page->next = packer->pages;
    packer->pages = page;
    return page;
}

std::vector<std::vector<int>> skyline_of(const fontatlas_page *page)
{
    std::vector<std::vector<int>> out;
    for (const fontatlas_segment *s = page->skyline; s; s = s->next) out.push_back({s->x, s->y, s->width});
    return out;
}

int page_count(const fontatlas_packer *packer)
{
    int n = 0;
    for (const fontatlas_page *p = packer->pages; p; p = p->next) n++;
    return n;
}

const fontatlas_glyph *cached(const fontatlas_packer *packer, uint32_t codepoint, float size)
{
    uint64_t key = fontatlas_glyph_key(codepoint, size);
    for (const fontatlas_glyph_entry *e = packer->glyph_cache[fontatlas_glyph_bucket(key)]; e; e = e->next)
        if (e->key == key) return e->glyph;
    return nullptr;
}

int cache_entries(const fontatlas_packer *packer)
{
    int n = 0;
    for (int b = 0; b < FONTATLAS_CACHE_BUCKETS; b++)
        for (const fontatlas_glyph_entry *e = packer->glyph_cache[b]; e; e = e->next) n++;
    return n;
}

int kerning_entries(const font_atlas *atlas)
{
    int n = 0;
    for (int b = 0; b < FONTATLAS_CACHE_BUCKETS; b++)
        for (const fontatlas_kerning_entry *e = atlas->kerning_cache[b]; e; e = e->next) n++;
    return n;
}

fontatlas_pending_glyph pending(uint32_t codepoint, int w, int h)
{
    fontatlas_pending_glyph p = {};
    p.key = fontatlas_glyph_key(codepoint, 22);
    p.glyph.w = w;
    p.glyph.h = h;
    return p;
}

struct PackerDeleter {
    void operator()(fontatlas_packer *p) const { fontatlas_packer_delete(p); }
};
using PackerPtr = std::unique_ptr<fontatlas_packer, PackerDeleter>;

}  // namespace

TEST(FontAtlasPacker, FirstGlyphOpensAPageAtItsTopLeft)
{
    PackerPtr packer(fontatlas_packer_new(nullptr));
    ASSERT_TRUE(packer);
    EXPECT_EQ(packer->page_width, 1024);
    EXPECT_EQ(packer->page_height, 1024);
    fontatlas_pending_glyph g = pending('A', 10, 10);
    ASSERT_TRUE(atlas_place_glyph(packer.get(), &g));
    ASSERT_EQ(page_count(packer.get()), 1);
    const fontatlas_glyph *got = cached(packer.get(), 'A', 22);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->x, 1);
    EXPECT_EQ(got->y, 1);
    EXPECT_EQ(got->w, 10);
    EXPECT_EQ(got->h, 10);
    EXPECT_EQ(skyline_of(packer->pages), (std::vector<std::vector<int>>{{0, 12, 12}, {12, 0, 1012}}));
}

TEST(FontAtlasPacker, PlacementAndTieRules)
{
    struct Case {
        const char *what;
        std::vector<Seg> skyline;
        int w, h;
        int x, y;  // where the bitmap lands (cell + 1)
        std::vector<std::vector<int>> after;
    };
    const Case cases[] = {
        {"lowest bottom wins", {{0, 50, 100}, {100, 10, 100}, {200, 30, 824}}, 20, 20, 101, 11,
         {{0, 50, 100}, {100, 32, 22}, {122, 10, 78}, {200, 30, 824}}},
        {"a cell spanning segments sits on the highest", {{0, 0, 10}, {10, 40, 1014}}, 20, 5, 1, 41,
         {{0, 47, 22}, {22, 40, 1002}}},
        {"equal bottoms: the narrower first segment", {{0, 10, 300}, {300, 0, 10}, {310, 10, 714}}, 20, 5, 301, 11,
         {{0, 10, 300}, {300, 17, 22}, {322, 10, 702}}},
        {"equal bottoms and widths: the first", {{0, 20, 100}, {100, 30, 100}, {200, 20, 100}, {300, 30, 724}}, 48, 8, 1, 21,
         {{0, 30, 50}, {50, 20, 50}, {100, 30, 100}, {200, 20, 100}, {300, 30, 724}}},
        {"a cell may not run past the right edge", {{0, 100, 1000}, {1000, 0, 24}}, 28, 4, 1, 101,
         {{0, 106, 30}, {30, 100, 970}, {1000, 0, 24}}},
        {"covered segments go, a partly covered one shrinks, equal neighbours merge",
         {{0, 0, 10}, {10, 5, 10}, {20, 0, 1004}}, 23, 3, 21, 1, {{0, 0, 10}, {10, 5, 35}, {45, 0, 979}}},
        {"a cell covering a whole segment removes it", {{0, 2, 4}, {4, 1, 4}, {8, 3, 1016}}, 6, 2, 1, 3,
         {{0, 6, 8}, {8, 3, 1016}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PackerPtr packer(fontatlas_packer_new(nullptr));
        fontatlas_page *page = add_page(packer.get(), c.skyline);
        fontatlas_pending_glyph g = pending('g', c.w, c.h);
        ASSERT_TRUE(atlas_place_glyph(packer.get(), &g));
        EXPECT_EQ(page_count(packer.get()), 1);
        const fontatlas_glyph *got = cached(packer.get(), 'g', 22);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->x, c.x);
        EXPECT_EQ(got->y, c.y);
        EXPECT_EQ(skyline_of(page), c.after);
    }
}

TEST(FontAtlasPacker, FullPageOpensANewOneAndTheNewestIsTriedFirst)
{
    PackerPtr packer(fontatlas_packer_new(nullptr));
    fontatlas_page *full = add_page(packer.get(), {{0, 1020, 1024}});
    fontatlas_pending_glyph a = pending('a', 10, 10);
    ASSERT_TRUE(atlas_place_glyph(packer.get(), &a));
    ASSERT_EQ(page_count(packer.get()), 2);
    EXPECT_NE(packer->pages, full);
    EXPECT_EQ(packer->pages->next, full);
    EXPECT_EQ(cached(packer.get(), 'a', 22)->x, 1);
    EXPECT_EQ(cached(packer.get(), 'a', 22)->y, 1);

    // A small cell would fit the old page, but the newest page with room takes it.
    fontatlas_pending_glyph b = pending('b', 1, 1);
    ASSERT_TRUE(atlas_place_glyph(packer.get(), &b));
    EXPECT_EQ(page_count(packer.get()), 2);
    EXPECT_EQ(skyline_of(full), (std::vector<std::vector<int>>{{0, 1020, 1024}}));
}

TEST(FontAtlasPacker, GlyphLargerThanAPageIsCachedWithoutTexture)
{
    PackerPtr packer(fontatlas_packer_new(nullptr));
    fontatlas_pending_glyph g = pending('W', 1023, 40);
    g.glyph.advance = 900;
    ASSERT_TRUE(atlas_place_glyph(packer.get(), &g));
    EXPECT_EQ(page_count(packer.get()), 0);
    const fontatlas_glyph *got = cached(packer.get(), 'W', 22);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->texture, nullptr);
    EXPECT_EQ(got->x, 0);
    EXPECT_EQ(got->y, 0);
    EXPECT_FLOAT_EQ(got->advance, 900);

    // One pixel less fits exactly.
    fontatlas_pending_glyph fits = pending('M', 1022, 1022);
    ASSERT_TRUE(atlas_place_glyph(packer.get(), &fits));
    EXPECT_EQ(page_count(packer.get()), 1);
}

TEST(FontAtlasPacker, SortOrderIsTallestThenWidest)
{
    std::vector<fontatlas_pending_glyph> list = {pending('a', 5, 10), pending('b', 8, 10), pending('c', 20, 3),
                                                 pending('d', 1, 12)};
    SDL_qsort(list.data(), list.size(), sizeof list[0], glyph_size_compare);
    std::string order;
    for (const auto &p : list) order += (char)(p.key >> 32);
    EXPECT_EQ(order, "dbac");
}

TEST(FontAtlasKeys, SizeKeysAndMapBuckets)
{
    // The low 32 bits hold the size times 10000, truncated.
    EXPECT_EQ(fontatlas_glyph_key('A', 22), (uint64_t)'A' << 32 | 220000u);
    EXPECT_EQ(fontatlas_glyph_key('A', 22.00001f), fontatlas_glyph_key('A', 22));
    EXPECT_NE(fontatlas_glyph_key('A', 22.5f), fontatlas_glyph_key('A', 22));
    EXPECT_NE(fontatlas_glyph_key('B', 22), fontatlas_glyph_key('A', 22));
    // 8-bit bucket hash: these two share a bucket.
    EXPECT_EQ(font_map_bucket("fonts/mono.ttf"), 129u);
    EXPECT_EQ(font_map_bucket("fonts/gd.ttf"), 129u);
    EXPECT_EQ(font_map_bucket(""), 5u);
}

// ---- fonts over the virtual file system -------------------------------------------------

using FontAtlasLoad = FontFiles;

TEST_F(FontAtlasLoad, LookupFallsBackAndRemembersFailures)
{
    EXPECT_EQ(lookup_font(ctx.get(), nullptr), ctx->default_font);

    SDL_ClearError();
    EXPECT_EQ(lookup_font(ctx.get(), "fonts/missing.ttf"), ctx->default_font);
    EXPECT_EQ(std::string(SDL_GetError()).rfind("Couldn't load 'fonts/missing.ttf': ", 0), 0u) << SDL_GetError();
    // The failure is kept: a file that appears later is not read.
    write_bytes(dir + "/fonts/missing.ttf", read_bytes(dir + "/fonts/mono.ttf"));
    EXPECT_EQ(lookup_font(ctx.get(), "fonts/missing.ttf"), ctx->default_font);

    font_atlas *mono = lookup_font(ctx.get(), "fonts/mono.ttf");
    ASSERT_NE(mono, nullptr);
    EXPECT_NE(mono, ctx->default_font);
    EXPECT_EQ(lookup_font(ctx.get(), "fonts/mono.ttf"), mono);
    // Same 8-bit bucket, different path: told apart by the whole path.
    EXPECT_EQ(lookup_font(ctx.get(), "fonts/gd.ttf"), ctx->default_font);
    EXPECT_EQ(lookup_font(ctx.get(), "fonts/mono.ttf"), mono);
    int in_bucket = 0;
    for (font_map_entry *e = ((font_map_entry **)ctx->font_map)[129]; e; e = e->next) in_bucket++;
    EXPECT_EQ(in_bucket, 2);
}

TEST_F(FontAtlasLoad, CorruptFontsAreRefusedAndFallBack)
{
    for (const char *path : {"fonts/truncated.ttf", "fonts/not_a_font.ttf"}) {
        SCOPED_TRACE(path);
        SDL_ClearError();
        EXPECT_EQ(fontatlas_new(nullptr, path), nullptr);
        EXPECT_EQ(std::string(SDL_GetError()), std::string("Font '") + path + "' is bogus or corrupt");
        EXPECT_EQ(lookup_font(ctx.get(), path), ctx->default_font);
    }
}

TEST_F(FontAtlasLoad, FontChecksRefuseOffsetsOutsideTheFile)
{
    std::vector<uint8_t> mono = read_bytes(dir + "/fonts/mono.ttf");
    ASSERT_TRUE(fontatlas_font_is_sane(mono.data(), mono.size()));
    uint32_t hhea = table_offset(mono, "hhea");
    uint32_t cmap = table_offset(mono, "cmap");
    ASSERT_NE(hhea, 0u);
    ASSERT_NE(cmap, 0u);
    struct Case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> damage;
    };
    const Case cases[] = {
        {"cut short", [](std::vector<uint8_t> &f) { f.resize(f.size() / 2); }},
        {"empty", [](std::vector<uint8_t> &f) { f.clear(); }},
        {"no horizontal header", [](std::vector<uint8_t> &f) { rename_table(f, "hhea", "xhea"); }},
        {"no long metrics", [hhea](std::vector<uint8_t> &f) { f[hhea + 34] = f[hhea + 35] = 0; }},
        {"a table beyond the end", [](std::vector<uint8_t> &f) { f[12 + 8] = 0x7F; }},
        {"a character map subtable beyond the end",
         [cmap](std::vector<uint8_t> &f) { f[cmap + 8] = f[cmap + 9] = f[cmap + 10] = 0x7F; }},
        {"a collection, not a font", [](std::vector<uint8_t> &f) { std::memcpy(f.data(), "ttcf", 4); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = mono;
        c.damage(bad);
        EXPECT_FALSE(fontatlas_font_is_sane(bad.data(), bad.size()));
    }
}

// Where a glyph's outline starts in the file and how many bytes the glyph table gives it; false
// when the font has no glyph table.
bool glyph_span(const std::vector<uint8_t> &font, int glyph, int *at, int *room)
{
    uint32_t head = table_offset(font, "head"), loca = table_offset(font, "loca"), glyf = table_offset(font, "glyf");
    if (!head || !loca || !glyf) return false;
    bool long_loca = font[head + 50] << 8 | font[head + 51];
    auto loca_at = [&](int g) -> int {
        const uint8_t *p = &font[loca + (long_loca ? 4 : 2) * g];
        return (int)glyf + (long_loca ? p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3] : 2 * (p[0] << 8 | p[1]));
    };
    *at = loca_at(glyph);
    *room = loca_at(glyph + 1) - *at;
    return true;
}

// Rewrites a glyph of a font as a composite of the given parts (each placed at 0,0).
void make_composite(std::vector<uint8_t> &font, int glyph, const std::vector<int> &parts)
{
    int at = 0, room = 0;
    ASSERT_TRUE(glyph_span(font, glyph, &at, &room));
    ASSERT_GE(room, (int)(10 + 6 * parts.size()));
    font[at] = font[at + 1] = 0xFF;  // a negative contour count: a composite
    uint8_t *c = &font[at + 10];
    for (size_t i = 0; i < parts.size(); i++, c += 6) {
        // x/y offsets in bytes, and whether more components follow
        uint16_t flags = 0x0002 | (i + 1 < parts.size() ? 0x0020 : 0);
        c[0] = flags >> 8, c[1] = flags & 0xFF;
        c[2] = (uint8_t)(parts[i] >> 8), c[3] = (uint8_t)parts[i];
        c[4] = c[5] = 0;  // byte offsets
    }
}

TEST_F(FontAtlasLoad, CompositeGlyphsThatLoopOrNestTooDeepAreRefused)
{
    std::vector<uint8_t> mono = read_bytes(dir + "/fonts/mono.ttf");
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, mono.data(), 0));
    std::vector<int> g;  // glyphs of 'A'..'Z', each long enough to rewrite
    for (int c = 'A'; c <= 'Z'; c++) g.push_back(stbtt_FindGlyphIndex(&info, c));
    struct Case {
        const char *what;
        std::vector<std::vector<int>> composites;  // glyph, then its parts
        int chain;  // letters made a chain of composites this many levels deep
        bool sane;
    };
    const Case cases[] = {
        {"a glyph naming itself", {{g[0], g[0]}}, 0, false},
        {"a glyph naming itself after a good part", {{g[0], g[1], g[0]}}, 0, false},
        {"two glyphs naming each other", {{g[0], g[1]}, {g[1], g[0]}}, 0, false},
        {"a cycle of three beside a good part", {{g[0], g[3], g[1]}, {g[1], g[2]}, {g[2], g[0]}}, 0, false},
        {"a part beyond the glyph count is left to the reader", {{g[0], 0x7FFE}}, 0, true},
        // Part indices are unsigned, as the reader reads them: 0xFFFE is glyph 65,534.
        {"a part numbered past 32,767 and beyond the glyph count", {{g[0], 0xFFFE}}, 0, true},
        {"parts shared by two composites", {{g[0], g[2], g[2]}, {g[1], g[2]}}, 0, true},
        // The font's own composites over letters (accents on accented letters) add up to four.
        {"twelve levels", {}, 12, true},
        {"seventeen levels", {}, 17, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> font = mono;
        std::vector<std::vector<int>> composites = c.composites;
        // Each letter a composite of the next; the last is a simple glyph.
        for (int i = 0; i + 1 < c.chain; i++) composites.push_back({g[i], g[i + 1]});
        for (const std::vector<int> &comp : composites)
            make_composite(font, comp[0], std::vector<int>(comp.begin() + 1, comp.end()));
        if (HasFatalFailure()) return;
        EXPECT_EQ(fontatlas_font_is_sane(font.data(), font.size()), c.sane);
    }

    // Loading refuses it before anything is rasterised.
    std::vector<uint8_t> looped = mono;
    make_composite(looped, g[0], {g[0]});
    write_bytes(dir + "/fonts/looped.ttf", looped);
    SDL_ClearError();
    EXPECT_EQ(fontatlas_new(nullptr, "fonts/looped.ttf"), nullptr);
    EXPECT_EQ(std::string(SDL_GetError()), "Font 'fonts/looped.ttf' is bogus or corrupt");
    EXPECT_EQ(lookup_font(ctx.get(), "fonts/looped.ttf"), ctx->default_font);
}

void rasterise_every_glyph(const std::vector<uint8_t> &font, const uint8_t *refused);

// Small fonts a fuzzer made: outline data running past the glyph table, a contour that starts
// off the curve at the last point (the reader then looks past the outline; each spoils that
// glyph only), and a character map naming glyphs beyond the glyph count.
TEST_F(FontAtlasLoad, OutlinesPastTheTableAndGlyphsPastTheCountAreNeverRead)
{
    // Outline data past the table spoils that glyph only.
    std::vector<uint8_t> past_table = read_bytes(FONT_FIXTURES + "/outline_past_table.ttf");
    ASSERT_FALSE(past_table.empty());
    uint8_t *refused = nullptr;
    EXPECT_FALSE(fontatlas_font_is_sane(past_table.data(), past_table.size()));
    ASSERT_TRUE(fontatlas_font_is_sane(past_table.data(), past_table.size(), &refused));
    ASSERT_NE(refused, nullptr);
    rasterise_every_glyph(past_table, refused);
    SDL_free(refused);

    std::vector<uint8_t> last_point = read_bytes(FONT_FIXTURES + "/contour_at_last_point.ttf");
    ASSERT_FALSE(last_point.empty());
    EXPECT_FALSE(fontatlas_font_is_sane(last_point.data(), last_point.size()));
    ASSERT_TRUE(fontatlas_font_is_sane(last_point.data(), last_point.size(), &refused));
    ASSERT_NE(refused, nullptr);
    rasterise_every_glyph(last_point, refused);
    SDL_free(refused);

    // Two maxp tables, the first at offset 0: the reader takes the first, so the check must
    // judge that one (it once judged the second and passed a font whose metrics lay outside).
    std::vector<uint8_t> offset_zero = read_bytes(FONT_FIXTURES + "/table_at_offset_zero.otf");
    ASSERT_FALSE(offset_zero.empty());
    EXPECT_FALSE(fontatlas_font_is_sane(offset_zero.data(), offset_zero.size()));

    // glyph_past_count maps code points past the count; negative_glyph_index maps one (by a
    // 32-bit character map) to an index that is negative as an int.
    for (const char *name : {"glyph_past_count.ttf", "negative_glyph_index.ttf"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = read_bytes(FONT_FIXTURES + "/" + name);
        ASSERT_TRUE(fontatlas_font_is_sane(bytes.data(), bytes.size()));
        std::unique_ptr<font_atlas> atlas(new font_atlas());
        ASSERT_TRUE(stbtt_InitFont(&atlas->font_info, bytes.data(), 0));
        int beyond = 0;
        for (uint32_t c = 1; c < 0x30000; c++) {
            int raw = stbtt_FindGlyphIndex(&atlas->font_info, (int)c);
            if (raw >= 0 && raw < atlas->font_info.numGlyphs) continue;
            beyond++;
            EXPECT_EQ(fontatlas_glyph_index(atlas.get(), c), 0) << c;
        }
        EXPECT_GT(beyond, 0) << "the fixture maps some code point outside the glyph count";
    }
}

// DejaVu Sans with the glyph-location entry after B's rewritten: 0xFFF0 written over its high
// half puts the start of the glyph after B (C) far past the glyph table; 0x0000FFF0 puts it in
// the middle of another glyph's data. Either way the font is drawn, C as missing when its data
// cannot be read.
TEST_F(FontAtlasLoad, AGlyphOutsideTheGlyphTableIsABrokenGlyphNotABrokenFont)
{
    std::vector<uint8_t> sans = read_bytes(shipped_font());
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, sans.data(), 0));
    int b = stbtt_FindGlyphIndex(&info, 'B'), c = stbtt_FindGlyphIndex(&info, 'C');
    ASSERT_EQ(c, b + 1);
    uint32_t head = table_offset(sans, "head"), loca = table_offset(sans, "loca");
    ASSERT_EQ(sans[head + 51], 1) << "DejaVu Sans has 32-bit glyph locations";
    struct Case {
        const char *what;
        std::vector<uint8_t> entry;  // the bytes written at the entry
        bool c_refused;
    };
    const Case cases[] = {
        {"past the table", {0xFF, 0xF0}, true},
        {"inside another glyph", {0x00, 0x00, 0xFF, 0xF0}, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> font = sans;
        std::memcpy(&font[loca + 4 * (uint32_t)c], k.entry.data(), k.entry.size());
        uint8_t *refused = nullptr;
        ASSERT_TRUE(fontatlas_font_is_sane(font.data(), font.size(), &refused));
        if (k.c_refused) {
            ASSERT_NE(refused, nullptr);
            EXPECT_EQ(refused[c / 8] >> (c % 8) & 1, 1);
        }
        if (refused) {
            EXPECT_EQ(refused[b / 8] >> (b % 8) & 1, 0) << "B's own data is whole";
        }
        rasterise_every_glyph(font, refused);
        SDL_free(refused);

        std::string path = std::string("fonts/loca_") + (k.c_refused ? "past" : "inside") + ".ttf";
        write_bytes(dir + "/" + path, font);
        font_atlas *atlas = lookup_font(ctx.get(), path.c_str());
        ASSERT_NE(atlas, ctx->default_font) << SDL_GetError();
        EXPECT_NE(fontatlas_glyph_index(atlas, 'A'), 0);
        EXPECT_EQ(fontatlas_glyph_index(atlas, 'B'), b);
        EXPECT_EQ(fontatlas_glyph_index(atlas, 'C'), k.c_refused ? 0 : c);
        const uint32_t text[] = {'A', 'B', 'C', 'D'};
        fontatlas_cacheglyphs(atlas, text, 4, 40);
        EXPECT_NE(fontatlas_find_glyph(atlas, 'B', 40), nullptr);
        EXPECT_GT(fontatlas_measure_text(atlas, "ABCD", 40), 40.0f);
    }
}

// A font collection and a colour bitmap font are fonts, but not ones labels can use: they fall
// back to the default font with the true reason, once.
TEST_F(FontAtlasLoad, CollectionsAndColourBitmapFontsSayWhyTheyAreNotUsed)
{
    const std::pair<const char *, const char *> cases[] = {
        {"collection.ttc", "is a font collection of 1 font: labels use single fonts (.ttf or .otf files)"},
        {"colour_bitmap.ttf", "has colour bitmap glyphs only: labels are drawn from outline glyphs"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        std::vector<uint8_t> bytes = read_bytes(FONT_FIXTURES + "/" + c.first);
        ASSERT_FALSE(bytes.empty());
        std::string path = std::string("fonts/") + c.first;
        write_bytes(dir + "/" + path, bytes);
        char why[160] = "";
        EXPECT_EQ(fontatlas_load(nullptr, path.c_str(), why, sizeof why), nullptr);
        EXPECT_EQ(std::string(why).rfind(c.second, 0), 0u) << why;
        EXPECT_EQ(std::string(SDL_GetError()), "Font '" + path + "' " + why);
        EXPECT_EQ(lookup_font(ctx.get(), path.c_str()), ctx->default_font);
    }
    // Fonts that merely carry colour bitmaps beside their outlines are drawn from the outlines.
    std::vector<uint8_t> mono = read_bytes(FONT_FIXTURES + "/DejaVuSansMono.ttf");
    rename_table(mono, "GDEF", "CBDT");
    char why[160] = "";
    EXPECT_FALSE(fontatlas_unusable_kind(mono.data(), mono.size(), why, sizeof why)) << why;
}

// Large CJK fonts (DroidSansFallbackFull, the WenQuanYi faces) build glyphs from parts numbered
// 32,768 and up. many_glyphs.ttf (make_many_glyphs.py) has 32,800 glyphs: A is a square (glyph
// 32,768) and a triangle (32,799) 450 units to its right, C is A and a part past the count, B
// is the square itself.
TEST_F(FontAtlasLoad, CompositesOfGlyphsNumberedPast32767Draw)
{
    write_bytes(dir + "/fonts/many.ttf", read_bytes(FONT_FIXTURES + "/many_glyphs.ttf"));
    font_atlas *atlas = lookup_font(ctx.get(), "fonts/many.ttf");
    ASSERT_NE(atlas, ctx->default_font) << SDL_GetError();
    EXPECT_EQ(atlas->font_info.numGlyphs, 32800);
    EXPECT_EQ(atlas->refused_glyphs, nullptr);
    EXPECT_EQ(fontatlas_glyph_index(atlas, 'A'), 1);
    EXPECT_EQ(fontatlas_glyph_index(atlas, 'B'), 32768);
    EXPECT_EQ(fontatlas_glyph_index(atlas, 'C'), 2);
    // Ink under the square and under the triangle, none in the gap between: both parts drawn.
    for (int glyph : {1, 2}) {
        int w = 0, h = 0;
        unsigned char *bitmap = stbtt_GetGlyphBitmap(&atlas->font_info, 0.1f, 0.1f, glyph, &w, &h, nullptr, nullptr);
        ASSERT_NE(bitmap, nullptr);
        ASSERT_EQ(w, 65);
        auto column_ink = [&](int x) {
            int ink = 0;
            for (int y = 0; y < h; y++) ink += bitmap[y * w + x];
            return ink;
        };
        EXPECT_GT(column_ink(20), 0) << glyph;
        EXPECT_EQ(column_ink(42), 0) << glyph;
        EXPECT_GT(column_ink(55), 0) << glyph;
        stbtt_FreeBitmap(bitmap, nullptr);
    }
    const uint32_t text[] = {'A', 'B', 'C'};
    fontatlas_cacheglyphs(atlas, text, 3, 40);
    for (uint32_t c : text) {
        const fontatlas_glyph *glyph = fontatlas_find_glyph(atlas, c, 40);
        ASSERT_NE(glyph, nullptr) << (char)c;
        EXPECT_GE(glyph->w, c == 'B' ? 16 : 26) << (char)c;
        EXPECT_GE(glyph->h, 28) << (char)c;
    }
    EXPECT_NEAR(fontatlas_measure_text(atlas, "ABC", 40), 3 * 700 * 40 / 1000.0f, 1);
}

// Rewrites a glyph as a triangle followed by a contour of one point off the curve: the reader
// looks one point past the outline for where that contour starts.
void make_off_curve_end(std::vector<uint8_t> &font, int glyph)
{
    const uint8_t outline[] = {
        0, 2, 0, 0, 0, 0, 0x01, 0xF4, 0x02, 0xBC,   // two contours, box 0,0 .. 500,700
        0, 2, 0, 3, 0, 0,                           // contour ends 2 and 3, no instructions
        1, 1, 1, 0,                                 // three points on the curve, the last off it
        0, 0, 0, 250, 0, 250, 0xFF, 0x06,           // x: 0, 250, 500, 250
        0, 0, 0x02, 0xBC, 0xFD, 0x44, 0x01, 0x5E,   // y: 0, 700, 0, 350
    };
    int at = 0, room = 0;
    ASSERT_TRUE(glyph_span(font, glyph, &at, &room));
    ASSERT_GE(room, (int)sizeof outline);
    std::memcpy(&font[at], outline, sizeof outline);
}

bool glyph_refused(const uint8_t *refused, int glyph) { return refused && (refused[glyph / 8] >> (glyph % 8) & 1); }

// One glyph the reader cannot draw safely spoils that glyph, and the composites that use it, not
// the font: they draw as missing, the rest as usual.
TEST_F(FontAtlasLoad, AGlyphEndingOffTheCurveDrawsAsMissingAndTheFontLoads)
{
    std::vector<uint8_t> font = read_bytes(dir + "/fonts/mono.ttf");
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, font.data(), 0));
    int a = stbtt_FindGlyphIndex(&info, 'A'), b = stbtt_FindGlyphIndex(&info, 'B');
    int c = stbtt_FindGlyphIndex(&info, 'C'), d = stbtt_FindGlyphIndex(&info, 'D');
    make_off_curve_end(font, a);
    make_composite(font, c, {b, a});
    make_composite(font, d, {b});
    if (HasFatalFailure()) return;

    uint8_t *refused = nullptr;
    EXPECT_FALSE(fontatlas_font_is_sane(font.data(), font.size()));   // no way to leave a glyph out
    ASSERT_TRUE(fontatlas_font_is_sane(font.data(), font.size(), &refused));
    // A, C, and the font's own accented As, which are built on A; nothing else.
    EXPECT_TRUE(glyph_refused(refused, a));
    EXPECT_TRUE(glyph_refused(refused, c));
    EXPECT_TRUE(glyph_refused(refused, stbtt_FindGlyphIndex(&info, 0xC0)));   // A grave
    for (int g : {b, d, stbtt_FindGlyphIndex(&info, 0xC9), 0}) EXPECT_FALSE(glyph_refused(refused, g)) << g;
    int refused_count = 0;
    for (int g = 0; g < info.numGlyphs; g++) refused_count += glyph_refused(refused, g);
    EXPECT_LT(refused_count, 80);
    rasterise_every_glyph(font, refused);
    SDL_free(refused);

    write_bytes(dir + "/fonts/one_bad_glyph.ttf", font);
    font_atlas *atlas = lookup_font(ctx.get(), "fonts/one_bad_glyph.ttf");
    ASSERT_NE(atlas, ctx->default_font) << SDL_GetError();
    EXPECT_EQ(fontatlas_glyph_index(atlas, 'A'), 0);
    EXPECT_EQ(fontatlas_glyph_index(atlas, 'C'), 0);
    EXPECT_EQ(fontatlas_glyph_index(atlas, 'B'), b);
    EXPECT_EQ(fontatlas_glyph_index(atlas, 'D'), d);
    const uint32_t text[] = {'A', 'B', 'C', 'D'};
    fontatlas_cacheglyphs(atlas, text, 4, 30);
    EXPECT_EQ(fontatlas_find_glyph(atlas, 'A', 30), nullptr);
    EXPECT_EQ(fontatlas_find_glyph(atlas, 'C', 30), nullptr);
    EXPECT_NE(fontatlas_find_glyph(atlas, 'B', 30), nullptr);
    EXPECT_NE(fontatlas_find_glyph(atlas, 'D', 30), nullptr);
    EXPECT_FLOAT_EQ(fontatlas_measure_text(atlas, "ABCD", 30), fontatlas_measure_text(atlas, "BD", 30));
}

// A font that cannot be used falls back to the default font with one warning per path that
// names the file and why, as sprites and sounds do.
TEST_F(FontAtlasLoad, AFontThatCannotBeUsedIsLoggedOncePerPath)
{
    ASSERT_TRUE(log_init());
    drain_log_lines();
    for (int round = 0; round < 3; round++) {
        for (const char *path : {"fonts/missing.ttf", "fonts/not_a_font.ttf", "fonts/truncated.ttf", "fonts/mono.ttf", "", "fonts"})
            lookup_font(ctx.get(), path);
        lookup_font(ctx.get(), nullptr);
    }
    std::string lines = drain_log_lines();
    log_quit();
    auto count = [&](const std::string &needle) {
        int n = 0;
        for (size_t at = lines.find(needle); at != std::string::npos; at = lines.find(needle, at + 1)) n++;
        return n;
    };
    const char *tail = "; labels in it are drawn with the default font.";
    EXPECT_EQ(count(std::string("=fonts/missing.ttf= does not exist") + tail), 1) << lines;
    EXPECT_EQ(count("=fonts/not_a_font.ttf= is bogus or corrupt: not a TrueType or OpenType font that can be read"), 1) << lines;
    EXPECT_EQ(count("=fonts/truncated.ttf= is bogus or corrupt"), 1) << lines;
    EXPECT_EQ(count("=fonts= could not be read ("), 1) << lines;
    EXPECT_EQ(count("* WARNING: The font file ="), 4) << lines;
    EXPECT_EQ(count(std::to_string(LOG_LEVEL_WARN) + "|Engine|* WARNING: The font file"), 4) << lines;
}

// ---- fonts with CFF outlines ----------------------------------------------------------------

// Where a table is and how long the directory says it is; the entry's index in `entry`.
bool table_entry(const std::vector<uint8_t> &font, const char *tag, uint32_t *offset, uint32_t *length, int *entry)
{
    int count = font[4] << 8 | font[5];
    for (int i = 0; i < count; i++) {
        const uint8_t *rec = &font[12 + 16 * i];
        if (std::memcmp(rec, tag, 4) != 0) continue;
        *offset = (uint32_t)rec[8] << 24 | rec[9] << 16 | rec[10] << 8 | rec[11];
        *length = (uint32_t)rec[12] << 24 | rec[13] << 16 | rec[14] << 8 | rec[15];
        *entry = i;
        return true;
    }
    return false;
}

// Every glyph of a font that passed the checks, measured and rasterised as the atlas does, from
// a heap copy of exactly the font's size: a read outside it is an AddressSanitizer error. Glyphs
// the check refused are left out, as the atlas leaves them out.
void rasterise_every_glyph(const std::vector<uint8_t> &font, const uint8_t *refused = nullptr)
{
    std::unique_ptr<uint8_t[]> exact(new uint8_t[font.size()]);
    std::memcpy(exact.get(), font.data(), font.size());
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, exact.get(), 0)) return;
    for (int g = 0; g < info.numGlyphs; g++) {
        if (refused && (refused[g / 8] >> (g % 8) & 1)) continue;
        int advance = 0, lsb = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0, w = 0, h = 0;
        stbtt_GetGlyphHMetrics(&info, g, &advance, &lsb);
        stbtt_GetGlyphBox(&info, g, &x0, &y0, &x1, &y1);
        unsigned char *bitmap = stbtt_GetGlyphBitmap(&info, 0.02f, 0.02f, g, &w, &h, nullptr, nullptr);
        stbtt_FreeBitmap(bitmap, nullptr);
    }
}

// A mapping of this process that holds the address, from /proc/self/maps.
bool address_is_mapped(const void *p)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    uintptr_t at = (uintptr_t)p;
    while (std::getline(maps, line)) {
        unsigned long long lo = 0, hi = 0;
        if (sscanf(line.c_str(), "%llx-%llx", &lo, &hi) == 2 && at >= lo && at < hi) return true;
    }
    return false;
}

// small_cff.otf: A calls a global subroutine and B a local one; small_cid.otf is the same as a
// CID-keyed font, whose local subroutines come through its FDSelect and font DICT.
TEST_F(FontAtlasLoad, CffFontsLoadAndRasteriseTheirGlyphs)
{
    for (const char *name : {"small_cff.otf", "small_cid.otf"}) {
        SCOPED_TRACE(name);
        std::string path = std::string("fonts/") + name;
        write_bytes(dir + "/" + path, read_bytes(FONT_FIXTURES + "/" + name));
        font_atlas *atlas = lookup_font(ctx.get(), path.c_str());
        ASSERT_NE(atlas, ctx->default_font) << SDL_GetError();
        ASSERT_NE(atlas->font_info.cff.size, 0) << "read as CFF outlines";
        int a = fontatlas_glyph_index(atlas, 'A'), b = fontatlas_glyph_index(atlas, 'B');
        ASSERT_NE(a, 0);
        ASSERT_NE(b, 0);
        // The boxes come from the outlines, so the subroutines were followed.
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        ASSERT_TRUE(stbtt_GetGlyphBox(&atlas->font_info, a, &x0, &y0, &x1, &y1));
        EXPECT_EQ(std::vector<int>({x0, y0, x1, y1}), std::vector<int>({50, 0, 550, 700}));
        ASSERT_TRUE(stbtt_GetGlyphBox(&atlas->font_info, b, &x0, &y0, &x1, &y1));
        EXPECT_EQ(std::vector<int>({x0, y0, x1, y1}), std::vector<int>({80, 0, 480, 700}));
        int w = 0, h = 0, inked = 0;
        unsigned char *bitmap = stbtt_GetGlyphBitmap(&atlas->font_info, 0.05f, 0.05f, b, &w, &h, nullptr, nullptr);
        for (int i = 0; i < w * h; i++) inked += bitmap[i] > 128;
        stbtt_FreeBitmap(bitmap, nullptr);
        EXPECT_EQ(w, 20);
        EXPECT_GE(inked, 20 * 33);  // B is a filled box of 400 x 700 units
        const uint32_t text[] = {'A', 'B'};
        fontatlas_cacheglyphs(atlas, text, 2, 40);
        const fontatlas_glyph *glyph = fontatlas_find_glyph(atlas, 'B', 40);
        ASSERT_NE(glyph, nullptr);
        EXPECT_GT(glyph->w, 10);
        EXPECT_GT(glyph->h, 20);
        EXPECT_NEAR(fontatlas_measure_text(atlas, "AB", 40), 2 * 600 * 40 / 1000.0f, 1);
    }
}

// The reader takes the CFF data to run 512 MiB from the table's start; the font's copy reaches
// that far in zeros, and the whole reservation goes when the font is freed.
TEST_F(FontAtlasLoad, FontBytesReachTheCffSpanInZerosAndAreReleased)
{
    std::vector<uint8_t> otf = read_bytes(FONT_FIXTURES + "/small_cff.otf");
    ASSERT_FALSE(otf.empty());
    uint8_t *bytes = fontatlas_bytes_new(otf.data(), otf.size());
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::memcmp(bytes, otf.data(), otf.size()), 0);
    size_t reserved = fontatlas_bytes_reserved(otf.size());
    EXPECT_GE(reserved, otf.size() + FONTATLAS_CFF_SPAN);
    const volatile uint8_t *tail = bytes;
    EXPECT_EQ(tail[otf.size()], 0);
    EXPECT_EQ(tail[reserved - 1], 0);
    EXPECT_TRUE(address_is_mapped(bytes + reserved - 1));
    fontatlas_bytes_free(bytes, otf.size());
    EXPECT_FALSE(address_is_mapped(bytes));
    EXPECT_FALSE(address_is_mapped(bytes + reserved - 1));

    // A loaded font: the reader's CFF span ends within the reservation.
    write_bytes(dir + "/fonts/small.otf", otf);
    font_atlas *atlas = fontatlas_new(nullptr, "fonts/small.otf");
    ASSERT_NE(atlas, nullptr) << SDL_GetError();
    const stbtt__buf &cff = atlas->font_info.cff;
    EXPECT_LE(cff.data + cff.size, atlas->font_data + fontatlas_bytes_reserved(atlas->font_size));
    EXPECT_EQ(((const volatile uint8_t *)cff.data)[cff.size - 1], 0);
    const uint8_t *held = atlas->font_data;
    fontatlas_delete(atlas);
    EXPECT_FALSE(address_is_mapped(held));
}

// A CFF table the directory cuts short is refused; one with any byte changed is refused, or
// passes and is rasterised without a read outside the font's bytes.
TEST_F(FontAtlasLoad, CffTablesCutShortOrDamagedAreRefusedOrReadWithinTheFile)
{
    for (const char *name : {"small_cff.otf", "small_cid.otf"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> otf = read_bytes(FONT_FIXTURES + "/" + name);
        ASSERT_TRUE(fontatlas_font_is_sane(otf.data(), otf.size()));
        uint32_t cff = 0, length = 0;
        int entry = 0;
        ASSERT_TRUE(table_entry(otf, "CFF ", &cff, &length, &entry));
        // Its last structure (local subroutines) ends the table: any shorter length cuts it.
        for (uint32_t cut = 0; cut < length; cut++) {
            std::vector<uint8_t> font = otf;
            uint8_t *len_field = &font[12 + 16 * entry + 12];
            len_field[0] = len_field[1] = 0;
            len_field[2] = (uint8_t)(cut >> 8);
            len_field[3] = (uint8_t)cut;
            EXPECT_FALSE(fontatlas_font_is_sane(font.data(), font.size())) << "table length " << cut;
        }
        int damaged_and_sane = 0;
        for (uint32_t at = cff; at < cff + length; at++) {
            for (uint8_t value : {0x00, 0x01, 0x1C, 0x1D, 0x7F, 0xFF}) {
                std::vector<uint8_t> font = otf;
                if (font[at] == value) continue;
                font[at] = value;
                if (!fontatlas_font_is_sane(font.data(), font.size())) continue;
                damaged_and_sane++;
                rasterise_every_glyph(font);
            }
        }
        // Changed outlines and numbers still pass: the checks refuse structure, not content.
        EXPECT_GT(damaged_and_sane, 0);
    }

    // The missing glyph is drawn even from a font that counts no glyphs: a CID font whose
    // FDSelect gives glyph 0 no font DICT is refused, whatever the count.
    std::vector<uint8_t> cid = read_bytes(FONT_FIXTURES + "/small_cid.otf");
    const uint8_t ranges[] = {3, 0, 1, 0, 0, 0, 0, 4};  // format 3: glyphs 0 to 3 use font DICT 0
    auto fd_select = std::search(cid.begin(), cid.end(), std::begin(ranges), std::end(ranges));
    ASSERT_NE(fd_select, cid.end());
    fd_select[0] = 0;  // format 0: glyph 0 uses font DICT 1, which does not exist
    fd_select[1] = 1;
    uint32_t maxp = table_offset(cid, "maxp");
    for (int glyphs : {4, 0}) {
        cid[maxp + 4] = 0;
        cid[maxp + 5] = (uint8_t)glyphs;
        EXPECT_FALSE(fontatlas_font_is_sane(cid.data(), cid.size())) << glyphs << " glyphs";
    }
}

using FontAtlasGlyphs = FontFiles;

TEST_F(FontAtlasGlyphs, CachedOncePerCodepointAndSizeKey)
{
    font_atlas *a = ctx->default_font;
    const uint32_t text[] = {'A', 'b', 'A', 0};
    fontatlas_cacheglyphs(a, text, 4, 22);
    const fontatlas_glyph *at22 = fontatlas_find_glyph(a, 'A', 22);
    ASSERT_NE(at22, nullptr);
    EXPECT_NE(fontatlas_find_glyph(a, 'b', 22), nullptr);
    int entries = cache_entries(a->packer);

    fontatlas_cacheglyphs(a, text, 4, 22.00001f);
    EXPECT_EQ(fontatlas_find_glyph(a, 'A', 22.00001f), at22);
    EXPECT_EQ(cache_entries(a->packer), entries);

    fontatlas_cacheglyphs(a, text, 1, 22.5f);
    const fontatlas_glyph *at22_5 = fontatlas_find_glyph(a, 'A', 22.5f);
    ASSERT_NE(at22_5, nullptr);
    EXPECT_NE(at22_5, at22);
    EXPECT_EQ(cache_entries(a->packer), entries + 1);

    // The bitmap box is whole pixels around the pen; the size is its extent.
    EXPECT_EQ(at22->w, (int)(at22->x1 - at22->x0));
    EXPECT_EQ(at22->h, (int)(at22->y1 - at22->y0));
    EXPECT_LT(at22->y0, 0);  // above the baseline
    EXPECT_GT(at22->advance, 10);
    EXPECT_LT(at22->advance, 22);
}

TEST_F(FontAtlasGlyphs, MissingCodepointsAreNotCached)
{
    font_atlas *mono = lookup_font(ctx.get(), "fonts/mono.ttf");
    const uint32_t lacking[] = {0x4E2D, 0xE000, 0x110000, 0};
    fontatlas_cacheglyphs(mono, lacking, 4, 22);
    EXPECT_EQ(cache_entries(mono->packer), 0);
    EXPECT_EQ(page_count(mono->packer), 0);
}

TEST_F(FontAtlasGlyphs, OneCallPacksTheTallestFirst)
{
    font_atlas *a = ctx->default_font;
    const uint32_t text[] = {'.', '-', '|', 'o'};
    fontatlas_cacheglyphs(a, text, 4, 30);
    const fontatlas_glyph *bar = fontatlas_find_glyph(a, '|', 30);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->x, 1);
    EXPECT_EQ(bar->y, 1);
    for (uint32_t cp : {'.', '-', 'o'}) {
        const fontatlas_glyph *g = fontatlas_find_glyph(a, cp, 30);
        ASSERT_NE(g, nullptr);
        EXPECT_LE(g->h, bar->h);
        EXPECT_GT(g->x, bar->x);
    }
}

TEST_F(FontAtlasGlyphs, GlyphTooLargeForAPageIsKeptForItsAdvance)
{
    font_atlas *a = ctx->default_font;
    const uint32_t w[] = {'W'};
    fontatlas_cacheglyphs(a, w, 1, 2000);
    const fontatlas_glyph *g = fontatlas_find_glyph(a, 'W', 2000);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->texture, nullptr);
    EXPECT_GT(g->w, 1024);
    EXPECT_GT(g->advance, 1024);
    EXPECT_EQ(page_count(a->packer), 0);
    fontatlas_cacheglyphs(a, w, 1, 2000);
    EXPECT_EQ(fontatlas_find_glyph(a, 'W', 2000), g);
    EXPECT_EQ(cache_entries(a->packer), 1);

    // Sizes that are no positive number make nothing.
    for (float bad : {0.0f, -5.0f, NAN, INFINITY}) fontatlas_cacheglyphs(a, w, 1, bad);
    EXPECT_EQ(cache_entries(a->packer), 1);
}

using FontAtlasKerning = FontFiles;

TEST_F(FontAtlasKerning, PairsFromTheFontScaledAndCachedOnRequest)
{
    font_atlas *a = ctx->default_font;
    float av = fontatlas_get_kerningadvance(a, 'A', 'V', false, 1);
    EXPECT_LT(av, 0);  // A and V tuck into each other
    EXPECT_EQ(kerning_entries(a), 0);
    EXPECT_FLOAT_EQ(fontatlas_get_kerningadvance(a, 'A', 'V', true, 0.5f), av * 0.5f);
    EXPECT_EQ(kerning_entries(a), 1);
    EXPECT_FLOAT_EQ(fontatlas_get_kerningadvance(a, 'A', 'V', true, 2), av * 2);
    EXPECT_EQ(kerning_entries(a), 1);
    // The pair is ordered.
    EXPECT_NE(fontatlas_get_kerningadvance(a, 'V', 'A', false, 1), 0);

    EXPECT_EQ(fontatlas_get_kerningadvance(a, 0, 'V', true, 1), 0);
    EXPECT_EQ(fontatlas_get_kerningadvance(a, 'A', 0, true, 1), 0);
    EXPECT_EQ(kerning_entries(a), 1);
}

TEST_F(FontAtlasKerning, FontWithoutKerningTablesGivesZero)
{
    font_atlas *plain = lookup_font(ctx.get(), "fonts/no_kerning.ttf");
    ASSERT_NE(plain, ctx->default_font);
    for (auto pair : {std::pair<uint32_t, uint32_t>{'A', 'V'}, {'V', 'A'}, {'T', 'o'}, {'L', 'T'}})
        EXPECT_EQ(fontatlas_get_kerningadvance(plain, pair.first, pair.second, true, 1), 0);
}

using FontAtlasMeasure = FontFiles;

TEST_F(FontAtlasMeasure, WidthsAndLineHeight)
{
    font_atlas *sans = ctx->default_font;
    font_atlas *mono = lookup_font(ctx.get(), "fonts/mono.ttf");
    float w = -1, h = -1;
    fontatlas_calcstringrect_uncached(sans, "", &w, &h, 22);
    EXPECT_EQ(w, 0);
    EXPECT_NEAR(h, 22, 1e-4);  // DejaVu has no line gap: the line is the pixel size

    // Every advance is cut to hundredths of a pixel: 1233 units at 22 / 2384 is 11.3785 px.
    fontatlas_calcstringrect_uncached(mono, "iiii", &w, nullptr, 22);
    EXPECT_NEAR(w, 45.48, 1e-3);

    // Kerning counts: "AV" is narrower than "A" and "V" apart.
    float a_w, v_w, av_w;
    fontatlas_calcstringrect_uncached(sans, "A", &a_w, nullptr, 40);
    fontatlas_calcstringrect_uncached(sans, "V", &v_w, nullptr, 40);
    fontatlas_calcstringrect_uncached(sans, "AV", &av_w, nullptr, 40);
    EXPECT_LT(av_w, a_w + v_w - 1);
    EXPECT_NEAR(av_w, a_w + v_w + fontatlas_get_kerningadvance(sans, 'A', 'V', false, 40 / 2384.0f), 0.02);
    // A codepoint the font lacks adds nothing; a bad byte neither.
    fontatlas_calcstringrect_uncached(sans, "A\xee\x80\x80V", &w, nullptr, 40);
    EXPECT_NEAR(w, a_w + v_w, 0.02);
    fontatlas_calcstringrect_uncached(sans, "A\xffV", &w, nullptr, 40);
    EXPECT_NEAR(w, a_w + v_w, 0.02);

    // Measuring touches neither cache; the label measure agrees within the truncation.
    EXPECT_EQ(cache_entries(sans->packer), 0);
    EXPECT_EQ(kerning_entries(sans), 0);
    const char *texts[] = {"Hello, World!", "AVAVAV", "Größe"};
    for (const char *t : texts) {
        fontatlas_calcstringrect_uncached(sans, t, &w, nullptr, 22);
        EXPECT_NEAR(fontatlas_measure_text(sans, t, 22), w, 0.01 * (double)SDL_strlen(t)) << t;
    }
    EXPECT_GT(cache_entries(sans->packer), 0);
}

TEST_F(FontAtlasMeasure, CalcstringboxNative)
{
    mrb_state *mrb = mrb_open();
    ASSERT_NE(mrb, nullptr);
    struct RClass *c = mrb_define_class(mrb, "FontMeasure", mrb->object_class);
    render_natives_define(mrb, c, ctx.get());
    auto eval = [&](const char *code) {
        mrb_value v = mrb_load_string(mrb, code);
        if (mrb->exc) {
            mrb_value e = mrb_obj_value(mrb->exc);
            mrb->exc = nullptr;
            return std::string(mrb_obj_classname(mrb, e));
        }
        return std::string(RSTRING_PTR(mrb_inspect(mrb, v)));
    };
    float w, h;
    fontatlas_calcstringrect_uncached(ctx->default_font, "Hello", &w, &h, 24);
    mrb_value got = mrb_load_string(mrb, "FontMeasure.new.calcstringbox('Hello', 1.0, 'font.ttf')");
    ASSERT_EQ(mrb->exc, nullptr);
    ASSERT_TRUE(mrb_array_p(got));
    EXPECT_NEAR(mrb_float(RARRAY_PTR(got)[0]), w, 1e-3);
    EXPECT_NEAR(mrb_float(RARRAY_PTR(got)[1]), h, 1e-3);
    // A font that cannot be loaded measures with the default font.
    EXPECT_EQ(eval("FontMeasure.new.calcstringbox('Hello', 1, 'fonts/none.ttf') == "
                   "FontMeasure.new.calcstringbox('Hello', 1, 'font.ttf')"),
              "true");
    EXPECT_EQ(eval("r = FontMeasure.new.calcstringbox('', 0, 'font.ttf'); r[0] == 0 && (r[1] - 22).abs < 0.001"), "true");
    EXPECT_EQ(eval("FontMeasure.new.calcstringbox(nil, 0, 'font.ttf')"), "TypeError");
    EXPECT_EQ(eval("FontMeasure.new.calcstringbox('a', 0)"), "ArgumentError");
    render_natives_define(mrb, c, nullptr);
    mrb_close(mrb);
    EXPECT_EQ(lookup_font(nullptr, "font.ttf"), nullptr);
}

namespace {

struct SharedUse {
    render_context *ctx;
    std::vector<font_atlas *> got;
    float width_sum = 0;
};

// What the simulation thread does: look fonts up (loading new ones) and measure.
int measuring_thread(void *data)
{
    SharedUse *use = (SharedUse *)data;
    char path[64];
    for (int i = 0; i < 40; i++) {
        SDL_snprintf(path, sizeof path, i % 2 ? "fonts/missing%d.ttf" : "fonts/mono.ttf", i / 2);
        use->got.push_back(lookup_font(use->ctx, path));
        float w = 0;
        fontatlas_calcstringrect_uncached(use->ctx->default_font, "AVATAR Wave To You", &w, nullptr, 22);
        use->width_sum += w;
    }
    return 0;
}

}  // namespace

using FontAtlasThreads = FontFiles;

TEST_F(FontAtlasThreads, LookupAndMeasureWhileTheRenderThreadCaches)
{
    SharedUse other{ctx.get()}, mine{ctx.get()};
    SDL_Thread *t = SDL_CreateThread(measuring_thread, "measure", &other);
    ASSERT_NE(t, nullptr);
    // Meanwhile, as labels do: glyphs and kerning pairs are cached, and fonts looked up.
    for (int i = 0; i < 50; i++) fontatlas_measure_text(ctx->default_font, "AVATAR Wave To You, LT Yo", 22 + i);
    measuring_thread(&mine);
    SDL_WaitThread(t, nullptr);
    EXPECT_EQ(other.got, mine.got);
    EXPECT_NEAR(other.width_sum, mine.width_sum, 0.01);
    // Each path was entered once, whichever thread got there first.
    int entries = 0;
    for (int b = 0; b < FONT_MAP_BUCKETS; b++)
        for (font_map_entry *e = ((font_map_entry **)ctx->font_map)[b]; e; e = e->next) entries++;
    EXPECT_EQ(entries, 21);
}
