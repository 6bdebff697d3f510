// Texture and cursor caches, image loading and PNG encoding.
#include "test_render_support.h"

using namespace render_test;

// Checks how names map to buckets, how paths are judged, how PNG data is written and read, and
// what texture and cursor lookups return. The TextureCacheMap and TextureCachePng tests call
// functions that need no render context. The TextureCache tests share the fixture's ctx and log,
// and there the order of calls matters: a lookup can leave an entry behind that the next lookup of
// the same path finds again. Files are written or removed between lookups to turn a failure into a
// success and back.
TEST(TextureCacheMap, BucketsFollowTheNameHash)
{
    // The hash is reduced to its low 11 bits, so the bare start value 5381 lands in 5381 - 2 *
    // 2048 = 1285.
    EXPECT_EQ(texture_map_bucket("", TEXTURE_MAP_BUCKETS), 1285u);
    EXPECT_EQ(texture_map_bucket("", CURSOR_MAP_BUCKETS), 5u);
    // 5381 * 33 ^ 'a' = 177604.
    EXPECT_EQ(texture_map_bucket("a", TEXTURE_MAP_BUCKETS), 177604u & 2047u);
}

TEST(TextureCacheMap, ProblematicPathsGetALowercaseDashedSuggestion)
{
    struct Case {
        const char *path;
        const char *suggestion;   // nullptr: not problematic
    } cases[] = {
        {"sprites/ship.png", nullptr},
        {"Sprites/My Ship.png", "sprites/my-ship.png"},
        {"a\tb\nc.png", "a-b-c.png"},
        {"sprites/ÄÖ.png", nullptr},   // only ASCII letters count
    };
    for (const Case &c : cases) {
        // Stays null for a path that passes, which SDL_free accepts. Otherwise the caller owns the
        // string and frees it.
        char *suggestion = nullptr;
        EXPECT_EQ(texture_path_is_problematic(c.path, &suggestion), c.suggestion != nullptr) << c.path;
        if (c.suggestion) EXPECT_STREQ(suggestion, c.suggestion);
        SDL_free(suggestion);
    }
}

TEST(TextureCachePng, EncodesRgba8AndScalesNearest)
{
    const uint8_t px[2 * 1 * 4] = {255, 0, 0, 255, 0, 0, 255, 128};
    size_t len = 0;
    uint8_t *png = encode_png(px, 2, 1, 2, 1, &len);
    ASSERT_NE(png, nullptr);
    std::vector<uint8_t> out;
    unsigned w = 0, h = 0;
    // The decoder converts to RGBA8 by default, so the pixels alone would not reveal how the file
    // stores them. The state keeps the stored colour type and depth.
    lodepng::State state;
    ASSERT_EQ(lodepng::decode(out, w, h, state, std::vector<uint8_t>(png, png + len)), 0u);
    SDL_free(png);
    EXPECT_EQ(state.info_png.color.colortype, LCT_RGBA);
    EXPECT_EQ(state.info_png.color.bitdepth, 8u);
    ASSERT_EQ(w * h, 2u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), std::vector<uint8_t>(px, px + 8));

    // A different output size is honoured even when one side matches.
    png = encode_png(px, 2, 1, 4, 1, &len);
    ASSERT_NE(png, nullptr);
    // lodepng appends to the vector, so without this the checks below would read the first image
    // again.
    out.clear();
    ASSERT_EQ(lodepng::decode(out, w, h, std::vector<uint8_t>(png, png + len)), 0u);
    SDL_free(png);
    EXPECT_EQ(w, 4u);
    // Going from 2 to 4 pixels, each source pixel covers two: 1 * 2 / 4 = 0 is the red one, 2 * 2
    // / 4 = 1 the blue one.
    EXPECT_EQ(out[4 * 1 + 0], 255);   // x 1 samples x 0
    EXPECT_EQ(out[4 * 2 + 2], 255);   // x 2 samples x 1
    EXPECT_EQ(encode_png(nullptr, 2, 1, 0, 0, &len), nullptr);
}

// GoogleTest refuses to mix TEST and TEST_F in one suite, so the tests that need ctx get a suite
// of their own.
class TextureCache : public RenderFixture {};

TEST_F(TextureCache, BuiltinNamesNeverTouchTheMap)
{
    for (const char *name : {"pixel", "solid", "empty"}) {
        texture_ref ref;
        lookup_texture(ctx, name, &ref);
        EXPECT_NE(ref.texture, nullptr) << name;
        EXPECT_EQ(ref.entry, nullptr) << name;
        EXPECT_EQ(ref.w, 1280) << name;
        EXPECT_EQ(ref.h, 1280) << name;
        EXPECT_TRUE(ref.uniform) << name;
    }
    // Has to come before the lookup of an ordinary path below, which may create the map.
    EXPECT_EQ(ctx->texture_map, nullptr);
    // The renderer holds a few pixels of each.
    int w = 0, h = 0;
    ASSERT_EQ(SDL_QueryTexture(ctx->white_texture, nullptr, nullptr, &w, &h), 0);
    EXPECT_EQ(w * h, TEXTURE_UNIFORM_PIXELS * TEXTURE_UNIFORM_PIXELS);
    texture_ref missing;
    lookup_texture(ctx, "sprites/none.png", &missing);
    EXPECT_FALSE(missing.uniform);
}

// Any overlap with the square yields the whole small texture, since every pixel has the same
// colour. {-50, -50, 51, 51} still covers pixel 0,0 and is drawn; {-10, 0, 10, 10} ends at x -1
// and is not.
TEST(TextureCacheMap, OneColourTexturesDrawFromTheirFewPixelsWhatTheSquareWouldShow)
{
    const int S = TEXTURE_UNIFORM_SIZE, P = TEXTURE_UNIFORM_PIXELS;
    struct Case {
        SDL_Rect src;
        bool drawn;
    } cases[] = {
        {{0, 0, S, S}, true},
        {{0, 0, 1, 1}, true},
        {{S - 1, S - 1, 1, 1}, true},
        {{-50, -50, 51, 51}, true},
        {{S - 10, 100, 500, 20}, true},
        {{S, 0, 10, 10}, false},
        {{0, S, 10, 10}, false},
        {{-10, 0, 10, 10}, false},
        {{5, 5, 0, 10}, false},
        {{5, 5, 10, -1}, false},
    };
    for (const Case &c : cases) {
        // Starts with values no valid result has, so an output left unwritten fails the check.
        SDL_Rect out = {-1, -1, -1, -1};
        bool drawn = texture_uniform_source(&c.src, &out);
        EXPECT_EQ(drawn, c.drawn) << c.src.x << "," << c.src.y << " " << c.src.w << "x" << c.src.h;
        if (drawn) EXPECT_TRUE(out.x == 0 && out.y == 0 && out.w == P && out.h == P);
    }
}

TEST_F(TextureCache, MissingImagesRetryUntilTheFileAppears)
{
    texture_ref ref;
    lookup_texture(ctx, "sprites/late.png", &ref);
    EXPECT_EQ(ref.texture, ctx->missing_texture);
    EXPECT_EQ(ref.w, 256);
    EXPECT_EQ(ref.entry, nullptr);
    int32_t w = 0, h = 0;
    // The failed lookup above does not count as a known size.
    EXPECT_FALSE(texture_cache_peek_size(ctx, "sprites/late.png", &w, &h));
    EXPECT_FALSE(texture_cache_peek_size(ctx, "sprites/unknown.png", &w, &h));
    EXPECT_EQ(texture_map_find(ctx, "sprites/unknown.png"), nullptr);   // peeking never inserts

    write_png(path("sprites/late.png"), std::vector<uint8_t>(3 * 2 * 4, 200), 3, 2);
    lookup_texture(ctx, "sprites/late.png", &ref);
    EXPECT_NE(ref.texture, ctx->missing_texture);
    ASSERT_NE(ref.entry, nullptr);
    EXPECT_EQ(ref.w, 3);
    EXPECT_EQ(ref.h, 2);
    EXPECT_TRUE(texture_cache_peek_size(ctx, "sprites/late.png", &w, &h));
    EXPECT_EQ(w, 3);
}

TEST_F(TextureCache, AFailedImageIsLoggedOncePerPathWhileThePatternStays)
{
    // Drops what was logged during setup, so the counts below belong to this test.
    drain_log();
    std::ofstream(path("junk.png")) << "not an image";
    texture_ref ref;
    // Nine failed lookups, three for each path, must leave one message per path.
    for (int frame = 0; frame < 3; frame++) {
        for (const char *p : {"sprites/gone.png", "sprites/also_gone.png", "junk.png"}) {
            lookup_texture(ctx, p, &ref);
            EXPECT_EQ(ref.texture, ctx->missing_texture) << p;
        }
    }
    std::vector<std::string> log = drain_log();
    EXPECT_EQ(count_containing(log, "The sprite file =sprites/gone.png= does not exist"), 1);
    EXPECT_EQ(count_containing(log, "The sprite file =sprites/also_gone.png= does not exist"), 1);
    EXPECT_EQ(count_containing(log, "The sprite file =junk.png= could not be read as an image"), 1);

    // Once the file loads, a later failure of the same path is news again.
    write_png(path("sprites/gone.png"), std::vector<uint8_t>(4, 255), 1, 1);
    lookup_texture(ctx, "sprites/gone.png", &ref);
    EXPECT_NE(ref.texture, ctx->missing_texture);
    texture_entry *e = texture_map_find(ctx, "sprites/gone.png");
    ASSERT_NE(e, nullptr);
    SDL_DestroyTexture(e->texture);
    // The entry stays in the map without a texture, so the next lookup has to load again. Left
    // set, the pointer would refer to a destroyed texture.
    e->texture = nullptr;
    std::remove(path("sprites/gone.png").c_str());
    lookup_texture(ctx, "sprites/gone.png", &ref);
    lookup_texture(ctx, "sprites/gone.png", &ref);
    EXPECT_EQ(count_containing(drain_log(), "=sprites/gone.png= does not exist"), 1);
}

TEST_F(TextureCache, DevModeWarnsAboutPathsOnEveryLoadAttempt)
{
    texture_ref ref;
    lookup_texture(ctx, "Sprites/My Ship.png", &ref);
    lookup_texture(ctx, "Sprites/My Ship.png", &ref);
    std::vector<std::string> log = drain_log();
    // The file does not exist, so both lookups are load attempts and each one warns.
    EXPECT_EQ(count_containing(log, "=Sprites/My Ship.png=\n  to\n    =sprites/my-ship.png="), 2);
    ctx->dev_mode = 0;
    lookup_texture(ctx, "Sprites/My Ship.png", &ref);
    EXPECT_EQ(count_containing(drain_log(), "problematic characters"), 0);
}

TEST_F(TextureCache, ImagesLoadAsRgba8)
{
    // A 16-bit image keeps the high byte of each channel.
    std::vector<uint8_t> wide = {0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF, 0xFF, 0xFF};
    std::vector<uint8_t> png;
    ASSERT_EQ(lodepng::encode(png, wide, 1, 1, LCT_RGBA, 16), 0u);
    ASSERT_EQ(lodepng::save_file(png, path("deep.png")), 0u);
    int w = 0, h = 0;
    uint8_t *px = load_image("deep.png", &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(px[0], 0x12);
    EXPECT_EQ(px[1], 0xAB);
    // The channel is 0x00FF. Rounding to 8 bits would give 1, so 0 shows that the low byte is
    // dropped.
    EXPECT_EQ(px[2], 0x00);
    EXPECT_EQ(px[3], 0xFF);
    SDL_free(px);

    std::ofstream(path("notes.txt")) << "not an image at all";
    w = h = 7;
    EXPECT_EQ(load_image("notes.txt", &w, &h), nullptr);
    EXPECT_EQ(w, 7);   // untouched on failure
    EXPECT_FALSE(load_image_only_dimensions("notes.txt", &w, &h));
    // Unlike load_image, the dimensions-only call clears both sizes when it fails.
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_TRUE(load_image_only_dimensions("deep.png", &w, &h));
    EXPECT_EQ(w, 1);
    EXPECT_FALSE(load_image_only_dimensions("absent.png", &w, &h));
}

TEST_F(TextureCache, CursorsFallBackToTheDefaultAndRetry)
{
    SDL_Cursor *c = lookup_cursor(ctx, "cursors/none.png", 1, 1);
    EXPECT_EQ(c, SDL_GetDefaultCursor());
    cursor_entry *e = lookup_cursor_no_fallback(ctx, "cursors/none.png");
    ASSERT_NE(e, nullptr);
    // The entry exists without a cursor; the default is supplied by lookup_cursor and is not
    // stored here.
    EXPECT_EQ(e->cursor, nullptr);
    // A repeated lookup returns the same entry instead of adding a second one.
    EXPECT_EQ(lookup_cursor_no_fallback(ctx, "cursors/none.png"), e);
    EXPECT_EQ(lookup_cursor_no_fallback(ctx, nullptr), nullptr);
    // Deleting a map that was never created must be harmless.
    cursor_map_delete(nullptr);
}
