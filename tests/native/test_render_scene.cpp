// Scenes drawn headless and read back at chosen pixels. The logical size is 160 x 90 with the
// origin at the bottom left, in a 160 x 90 window unless a test resizes it.
#include "test_render_support.h"

using namespace render_test;

namespace {

const uint32_t RED = 0xFF0000FF, GREEN = 0x00FF00FF, BLUE = 0x0000FFFF, WHITE = 0xFFFFFFFF, BLACK = 0x000000FF;

// A 4 x 4 image: top-left quadrant red, top-right green, bottom-left blue, bottom-right white.
std::vector<uint8_t> quadrant_image()
{
    std::vector<uint8_t> px(4 * 4 * 4);
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 4; x++) {
            uint32_t c = y < 2 ? (x < 2 ? RED : GREEN) : (x < 2 ? BLUE : WHITE);
            uint8_t *p = &px[(y * 4 + x) * 4];
            p[0] = c >> 24, p[1] = c >> 16, p[2] = c >> 8, p[3] = c;
        }
    }
    return px;
}

class RenderScene : public RenderFixture {
protected:
    void SetUp() override
    {
        RenderFixture::SetUp();
        write_png(path("sprites/quad.png"), quadrant_image(), 4, 4);
    }
    // One top-level pass on a grey background holding what `body` packs.
    void draw_top_level(const std::function<void(Scene &)> &body)
    {
        Scene s;
        s.passes(1).pass(nullptr, 160, 90, 40, 40, 40);
        body(s);
        s.end_pass();
        draw(s);
    }
    // Window pixel of a game point (bottom-left origin, y up).
    uint32_t at(int x, int y) { return pixel(x, 89 - y); }
};

const uint32_t GREY = 0x282828FF;

}  // namespace

TEST_F(RenderScene, SolidsBordersAndLinesLandWhereTheGridSays)
{
    draw_top_level([](Scene &s) {
        s.solid(10, 10, 20, 20, 255, 0, 0);
        s.solid(100, 50, 20, 20, 0, 255, 0, {{"anchor_x", 0.5}, {"anchor_y", 0.5}});
        s.rec(SCENE_TAG_BORDER, {{"x", 40}, {"y", 10}, {"w", 20}, {"h", 20}, {"b", 255}});
        s.rec(SCENE_TAG_LINE, {{"x", 10}, {"y", 70}, {"x2", 150}, {"y2", 70}, {"r", 255}, {"g", 255}, {"b", 255}});
        // Colour components are clamped, alpha 300 counts as 255.
        s.solid(130, 10, 10, 10, 400, -5, 0, {{"a", 300}});
    });
    EXPECT_EQ(at(15, 15), RED);
    EXPECT_EQ(at(9, 15), GREY);
    EXPECT_EQ(at(31, 15), GREY);
    // Anchored at its centre: spans 90..110 x 40..60.
    EXPECT_EQ(at(92, 42), GREEN);
    EXPECT_EQ(at(108, 58), GREEN);
    EXPECT_EQ(at(112, 50), GREY);
    // Border: the outline only.
    EXPECT_EQ(at(40, 15), BLUE);
    EXPECT_EQ(at(50, 20), GREY);
    // A line at y = 70 lies on window row 90 - 70.
    EXPECT_EQ(pixel(80, 20), WHITE);
    EXPECT_EQ(at(135, 15), RED);
}

TEST_F(RenderScene, SpritesHonourSourceTileFlipRotationAndBlend)
{
    struct Case {
        const char *name;
        Fields fields;
        uint32_t bottom_left, top_right;   // colours seen in the two quadrants of the 40 x 40 sprite
    } cases[] = {
        {"whole", {}, BLUE, GREEN},
        {"flip h", {{"flip_horizontally", 1}}, WHITE, RED},
        {"flip v", {{"flip_vertically", 1}}, RED, WHITE},
        {"rotated 180", {{"angle", 180}}, GREEN, BLUE},
        // Rotation is counter-clockwise: the top-left quadrant turns to the bottom-left.
        {"rotated 90", {{"angle", 90}}, RED, WHITE},
        // source_y counts from the bottom: the bottom-left quadrant fills the sprite.
        {"source", {{"source_x", 0}, {"source_y", 0}, {"source_w", 2}, {"source_h", 2}}, BLUE, BLUE},
        // tile_y counts from the top: the top-right quadrant.
        {"tile", {{"tile_x", 2}, {"tile_y", 0}, {"tile_w", 2}, {"tile_h", 2}}, GREEN, GREEN},
        {"colour mod", {{"g", 0}, {"b", 0}}, BLACK, BLACK},
    };
    for (const Case &c : cases) {
        Fields f = {{"path", "sprites/quad.png"}, {"x", 20}, {"y", 20}, {"w", 40}, {"h", 40}};
        f.insert(f.end(), c.fields.begin(), c.fields.end());
        draw_top_level([&](Scene &s) { s.rec(SCENE_TAG_SPRITE, f); });
        EXPECT_EQ(at(30, 30), c.bottom_left) << c.name;
        EXPECT_EQ(at(50, 50), c.top_right) << c.name;
        EXPECT_EQ(at(15, 15), GREY) << c.name;
    }
    // Additive blending over a red solid; half alpha over black mixes halfway.
    draw_top_level([](Scene &s) {
        s.solid(0, 0, 160, 90, 255, 0, 0);
        s.rec(SCENE_TAG_SPRITE, {{"path", "pixel"}, {"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}, {"r", 0}, {"b", 0}, {"blendmode_enum", 2}});
        s.solid(100, 0, 60, 90, 0, 0, 0);
        s.rec(SCENE_TAG_SPRITE, {{"path", "solid"}, {"x", 100}, {"y", 0}, {"w", 10}, {"h", 10}, {"a", 128}});
    });
    EXPECT_EQ(at(5, 5), 0xFFFF00FF);
    uint32_t half = at(105, 5);
    EXPECT_NEAR((int)(half >> 24), 128, 2);
}

// "solid" and "pixel" (white) and "empty" (transparent) are one colour throughout and held in
// a few pixels, while sprites still see a 1280 x 1280 square: any part of it draws the whole
// sprite in the sprite's colour, a part wholly outside it draws nothing.
TEST_F(RenderScene, OneColourBuiltinsDrawAnyPartOfTheirSquareAndNothingOutsideIt)
{
    struct Case {
        const char *name;
        Fields fields;
        bool drawn;
    } cases[] = {
        {"whole", {}, true},
        {"source near the origin", {{"source_x", 0}, {"source_y", 0}, {"source_w", 10}, {"source_h", 10}}, true},
        {"source far inside", {{"source_x", 600}, {"source_y", 900}, {"source_w", 50}, {"source_h", 30}}, true},
        {"source across the edge", {{"source_x", 1270}, {"source_y", 0}, {"source_w", 100}, {"source_h", 100}}, true},
        {"tile far inside", {{"tile_x", 1000}, {"tile_y", 1000}, {"tile_w", 20}, {"tile_h", 20}}, true},
        {"rotated and flipped", {{"angle", 30}, {"flip_horizontally", 1}, {"source_x", 700}, {"source_w", 40}}, true},
        {"source past the edge", {{"source_x", 1300}, {"source_y", 0}, {"source_w", 10}, {"source_h", 10}}, false},
        {"source below the square", {{"source_x", 0}, {"source_y", -40}, {"source_w", 10}, {"source_h", 20}}, false},
    };
    for (const char *path : {"solid", "pixel"}) {
        for (const Case &c : cases) {
            Fields f = {{"path", path}, {"x", 40}, {"y", 20}, {"w", 40}, {"h", 40}, {"r", 0}, {"b", 0}};
            f.insert(f.end(), c.fields.begin(), c.fields.end());
            draw_top_level([&](Scene &s) { s.rec(SCENE_TAG_SPRITE, f); });
            EXPECT_EQ(at(60, 40), c.drawn ? GREEN : GREY) << path << ": " << c.name;
            EXPECT_EQ(at(35, 15), GREY) << path << ": " << c.name;
        }
    }
    // Transparent: blended over the background it leaves it as it was, even at full alpha.
    draw_top_level([](Scene &s) {
        s.solid(0, 0, 160, 90, 255, 0, 0);
        s.rec(SCENE_TAG_SPRITE, {{"path", "empty"}, {"x", 40}, {"y", 20}, {"w", 40}, {"h", 40}, {"source_x", 900}, {"source_w", 30}});
    });
    EXPECT_EQ(at(60, 40), RED);
}

TEST_F(RenderScene, MissingImageDrawsTheMissingPatternEveryFrame)
{
    for (int frame = 0; frame < 2; frame++) {
        draw_top_level([](Scene &s) {
            s.rec(SCENE_TAG_SPRITE, {{"path", "sprites/nope.png"}, {"x", 0}, {"y", 0}, {"w", 256}, {"h", 256}});
        });
        // The sprite's top-left pixel is the red frame of the pattern.
        EXPECT_EQ(pixel(0, 0), RED);
        texture_entry *e = texture_map_find(ctx, "sprites/nope.png");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->texture, nullptr);
    }
}

TEST_F(RenderScene, TrianglesAreFilledWithVertexColours)
{
    draw_top_level([](Scene &s) {
        s.rec(SCENE_TAG_TRIANGLE, {{"x", 0}, {"y", 0}, {"x2", 100}, {"y2", 0}, {"x3", 0}, {"y3", 80}, {"r", 0}, {"g", 255}, {"b", 0}});
    });
    EXPECT_EQ(at(10, 10), GREEN);
    EXPECT_EQ(at(90, 70), GREY);
    // A textured triangle samples the bottom-left quadrant near its first corner.
    draw_top_level([](Scene &s) {
        s.rec(SCENE_TAG_TRIANGLE, {{"path", "sprites/quad.png"}, {"x", 0}, {"y", 0}, {"x2", 80}, {"y2", 0}, {"x3", 0}, {"y3", 80},
                                   {"source_x", 0}, {"source_y", 0}, {"source_x2", 4}, {"source_y2", 0}, {"source_x3", 0}, {"source_y3", 4}});
    });
    EXPECT_EQ(at(5, 5), BLUE);
}

TEST_F(RenderScene, NamedRenderTargetsAreDrawnThenUsedAsSprites)
{
    Scene s;
    s.passes(2);
    s.pass("rt", 40, 40, 0, 0, 255).solid(0, 0, 20, 40, 255, 0, 0).end_pass();
    s.pass(nullptr, 160, 90, 40, 40, 40).rec(SCENE_TAG_SPRITE, {{"path", "rt"}, {"x", 10}, {"y", 10}, {"w", 40}, {"h", 40}}).end_pass();
    draw(s);
    EXPECT_EQ(at(15, 30), RED);
    EXPECT_EQ(at(45, 30), BLUE);
    EXPECT_EQ(at(5, 30), GREY);
    texture_entry *rt = texture_map_find(ctx, "rt");
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->kind, TEXTURE_KIND_RENDER_TARGET);
    EXPECT_EQ(rt->w, 40);

    // After a texture reset the target is remade on its next use.
    SDL_Texture *before = rt->texture;
    Scene reset;
    reset.rec(SCENE_TAG_RESET_TEXTURE_CACHE);
    draw(reset);
    EXPECT_EQ(rt->texture, nullptr);
    draw(s);
    EXPECT_NE(rt->texture, nullptr);
    EXPECT_EQ(at(15, 30), RED);
    (void)before;
}

TEST_F(RenderScene, CentreOriginAndTheGridGate)
{
    // Before the game sets its grid after a boot, primitives collapse while commands act.
    ctx->size_events_enabled = 0;
    Scene s;
    s.rec(SCENE_TAG_SET_WINDOW_TITLE, {{"title", "gated"}});
    s.passes(1).pass(nullptr, 160, 90, 40, 40, 40).solid(0, 0, 160, 90, 255, 0, 0).end_pass();
    draw(s);
    EXPECT_STREQ(SDL_GetWindowTitle(ctx->window), "gated");
    EXPECT_EQ(at(80, 45), GREY);

    Scene centre;
    centre.rec(SCENE_TAG_SET_GRID, {{"origin_center", 1}});
    centre.passes(1).pass(nullptr, 160, 90, 40, 40, 40).solid(0, 0, 10, 10, 0, 255, 0).end_pass();
    draw(centre);
    EXPECT_EQ(ctx->size_events_enabled, 1);
    EXPECT_EQ(ctx->origin_x, 80);
    EXPECT_EQ(ctx->origin_y, 45);
    // (0, 0) is the centre of the screen: the solid covers 80..90 x 45..55 in game units.
    EXPECT_EQ(at(85, 50), GREEN);
    EXPECT_EQ(at(75, 50), GREY);
}

TEST_F(RenderScene, NonSixteenNineWindowIsLetterboxed)
{
    resize(160, 120);
    draw_top_level([](Scene &s) { s.solid(0, 0, 160, 90, 0, 255, 0); });
    render_context_draw_presentation_bars(ctx);   // as the frame does before presenting
    EXPECT_EQ(pixel(80, 5), BLACK);
    EXPECT_EQ(pixel(80, 114), BLACK);
    EXPECT_EQ(pixel(80, 16), GREEN);
    EXPECT_EQ(pixel(80, 103), GREEN);
}

class RenderSceneHd : public RenderScene {
protected:
    void configure() override
    {
        RenderScene::configure();
        cvar_force_set("game_metadata.hd", "true");
    }
};

TEST_F(RenderSceneHd, HdLetterboxBarsCoverTheMarginsAtTheRenderOffsets)
{
    resize(160, 120);
    ASSERT_EQ(ctx->native_h, 120);
    ASSERT_EQ(ctx->render_offset_y, 15);
    draw_top_level([](Scene &s) {
        s.solid(0, 0, 160, 90, 0, 0, 255);
        s.solid(0, 0, 10, 10, 255, 0, 0);
    });
    EXPECT_EQ(pixel(80, 5), BLACK);
    EXPECT_EQ(pixel(80, 116), BLACK);
    EXPECT_EQ(pixel(80, 60), BLUE);
    // The game's (0, 0) sits on the bottom edge of the game area, 15 pixels above the window's.
    EXPECT_EQ(pixel(5, 100), RED);

    // With the letterbox toggled off the margins show the pass background.
    Scene toggle;
    toggle.rec(SCENE_TAG_TOGGLE_HD_LETTERBOX);
    draw(toggle);
    draw_top_level([](Scene &s) { s.solid(0, 0, 160, 90, 0, 0, 255); });
    EXPECT_EQ(pixel(80, 5), GREY);
}

TEST_F(RenderScene, ChromaKeyedScreenshotIsWrittenAsPng)
{
    Scene s;
    s.passes(1, true).pass(nullptr, 160, 90, 0, 0, 0).solid(0, 0, 20, 40, 255, 0, 0).end_pass();
    s.rec(SCENE_TAG_SCREENSHOT, {{"path", "shots/keyed.png"}, {"x", 0}, {"y", 0}, {"w", 40}, {"h", 40}});
    s.rec(SCENE_TAG_SCREENSHOT, {{"path", "shots/plain.png"}, {"x", 0}, {"y", 0}, {"w", 40}, {"h", 40}, {"a", 255}});
    draw(s);
    // The screenshot pass is also drawn to the window.
    EXPECT_EQ(at(5, 5), RED);

    for (const char *name : {"shots/keyed.png", "shots/plain.png"}) {
        std::vector<uint8_t> png, px;
        unsigned w = 0, h = 0;
        ASSERT_EQ(lodepng::load_file(png, path(name)), 0u) << name;
        lodepng::State state;
        ASSERT_EQ(lodepng::decode(px, w, h, state, png), 0u) << name;
        EXPECT_EQ(state.info_png.color.colortype, LCT_RGBA);
        EXPECT_EQ(state.info_png.color.bitdepth, 8u);
        ASSERT_EQ(w, 40u);
        ASSERT_EQ(h, 40u);
        bool keyed = std::string(name) == "shots/keyed.png";
        // Bottom-left of the picture: red; right half: black.
        const uint8_t *red = &px[(35 * 40 + 5) * 4];
        const uint8_t *black = &px[(35 * 40 + 30) * 4];
        EXPECT_EQ(red[0], 255) << name;
        EXPECT_EQ(red[3], 255) << name;
        EXPECT_EQ(black[0], 0) << name;
        EXPECT_EQ(black[3], keyed ? 0 : 255) << name;
    }
}

TEST_F(RenderScene, ScreenshotsOutsideTheGameOrItsFolderAreRefused)
{
    Scene s;
    s.passes(1, true).pass(nullptr, 160, 90, 0, 0, 0).end_pass();
    s.rec(SCENE_TAG_SCREENSHOT, {{"path", "../escape.png"}, {"w", 10}, {"h", 10}});
    s.rec(SCENE_TAG_SCREENSHOT, {{"path", (path("abs.png")).c_str()}, {"w", 10}, {"h", 10}});
    s.rec(SCENE_TAG_SCREENSHOT, {{"path", "wide.png"}, {"w", 161}, {"h", 10}});
    draw(s);
    std::vector<std::string> log = drain_log();
    EXPECT_EQ(count_containing(log, "Refusing to write the screenshot"), 2);
    EXPECT_EQ(count_containing(log, "screen-shotting passed the boundaries"), 1);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir).parent_path() / "escape.png"));
    EXPECT_FALSE(std::filesystem::exists(path("abs.png")));
    EXPECT_FALSE(std::filesystem::exists(path("wide.png")));
}

TEST_F(RenderScene, ScreenshotRectanglesThatAreNotFiniteAreRefused)
{
    const double nan = std::nan(""), inf = INFINITY;
    Scene s;
    s.passes(1, true).pass(nullptr, 160, 90, 0, 0, 0).end_pass();
    s.rec(SCENE_TAG_SCREENSHOT, {{"path", "nan_x.png"}, {"x", nan}, {"w", 10}, {"h", 10}});
    s.rec(SCENE_TAG_SCREENSHOT, {{"path", "nan_w.png"}, {"w", nan}, {"h", 10}});
    s.rec(SCENE_TAG_SCREENSHOT, {{"path", "nan_h.png"}, {"w", 10}, {"h", nan}});
    s.rec(SCENE_TAG_SCREENSHOT, {{"path", "inf_w.png"}, {"w", inf}, {"h", 10}});
    s.rec(SCENE_TAG_SCREENSHOT, {{"path", "neg_inf_y.png"}, {"y", -inf}, {"w", 10}, {"h", 10}});
    s.rec(SCENE_TAG_SCREENSHOT, {{"path", "fine.png"}, {"w", 10}, {"h", 10}});
    draw(s);
    std::vector<std::string> log = drain_log();
    EXPECT_EQ(count_containing(log, "screen-shotting passed the boundaries"), 5);
    for (const char *name : {"nan_x.png", "nan_w.png", "nan_h.png", "inf_w.png", "neg_inf_y.png"})
        EXPECT_FALSE(std::filesystem::exists(path(name))) << name;
    EXPECT_TRUE(std::filesystem::exists(path("fine.png")));
}

// Game values reach the renderer unchecked: none of these may overflow a conversion (the
// sanitizer build turns one into a failure) or draw garbage.
TEST_F(RenderScene, NonFiniteAndHugeSourcesAndTargetSizesAreConvertedSafely)
{
    // Whole pixels from any float: NaN is 0, what lies beyond 32 bits is the nearest bound.
    const double nan = std::nan(""), inf = INFINITY, huge = 1e30;
    const struct {
        double in;
        int32_t out;
    } whole[] = {{nan, 0}, {-nan, 0}, {inf, INT32_MAX}, {-inf, INT32_MIN}, {huge, INT32_MAX}, {-huge, INT32_MIN},
                 {2147483647.0, INT32_MAX}, {2147483648.0, INT32_MAX}, {-2147483649.0, INT32_MIN},
                 {2147483646.9, 2147483646}, {-7.9, -7}, {0.5, 0}};
    for (const auto &c : whole) EXPECT_EQ(scene_i32_from_double(c.in), c.out) << c.in;

    // The source rectangle a sprite of the 4 x 4 image asks for, in whole pixels, and what the
    // 40 x 40 sprite then shows: a NaN coordinate counts as 0; a rectangle reaching past the
    // texture is cut to it; one lying wholly outside draws nothing.
    const struct {
        const char *name;
        Fields fields;
        SDL_Rect src;
        uint32_t bottom_left, top_right;
    } cases[] = {
        {"source_x NaN", {{"source_x", nan}}, {0, 0, 4, 4}, BLUE, GREEN},
        {"source_y NaN", {{"source_y", nan}}, {0, 0, 4, 4}, BLUE, GREEN},
        {"source_w NaN", {{"source_w", nan}, {"source_h", 10}}, {0, -6, 0, 10}, GREY, GREY},
        {"source_w infinite", {{"source_w", inf}, {"source_h", 4}}, {0, 0, INT32_MAX, 4}, BLUE, GREEN},
        {"source huge", {{"source_x", -huge}, {"source_w", huge}, {"source_h", huge}},
         {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, GREY, GREY},
        {"tile_x NaN", {{"tile_x", nan}}, {0, 0, 4, 4}, BLUE, GREEN},
        {"tile_w infinite", {{"tile_w", inf}, {"tile_h", 4}}, {0, 0, INT32_MAX, 4}, BLUE, GREEN},
        {"tile huge", {{"tile_x", -huge}, {"tile_w", huge}, {"tile_h", huge}}, {INT32_MIN, 0, INT32_MAX, INT32_MAX},
         GREY, GREY},
    };
    auto field = [](const Fields &f, const char *name, float otherwise) {
        for (const auto &g : f)
            if (SDL_strcmp(g.first, name) == 0) return (float)g.second.num;
        return otherwise;
    };
    for (const auto &c : cases) {
        sprite_source_input in = {field(c.fields, "tile_x", 0),    field(c.fields, "tile_y", 0),
                                  field(c.fields, "tile_w", -1),   field(c.fields, "tile_h", -1),
                                  field(c.fields, "source_x", 0),  field(c.fields, "source_y", 0),
                                  field(c.fields, "source_w", -1), field(c.fields, "source_h", -1),
                                  1, 4, 4};
        SDL_FRect src;
        ASSERT_TRUE(scene_sprite_source(&in, &src)) << c.name;
        SDL_Rect px = {scene_i32_from_double(src.x), scene_i32_from_double(src.y), scene_i32_from_double(src.w),
                       scene_i32_from_double(src.h)};
        EXPECT_EQ(px.x, c.src.x) << c.name;
        EXPECT_EQ(px.y, c.src.y) << c.name;
        EXPECT_EQ(px.w, c.src.w) << c.name;
        EXPECT_EQ(px.h, c.src.h) << c.name;

        Fields f = {{"path", "sprites/quad.png"}, {"x", 20}, {"y", 20}, {"w", 40}, {"h", 40}};
        f.insert(f.end(), c.fields.begin(), c.fields.end());
        draw_top_level([&](Scene &t) { t.rec(SCENE_TAG_SPRITE, f).solid(100, 10, 10, 10, 255, 0, 0); });
        EXPECT_EQ(at(30, 30), c.bottom_left) << c.name;
        EXPECT_EQ(at(50, 50), c.top_right) << c.name;
        // The scene goes on after the sprite.
        EXPECT_EQ(at(105, 15), RED) << c.name;
    }

    // A render target too large for the renderer, or of a negative size, gets no texture; the
    // passes after it still draw.
    for (int size : {INT32_MAX, -INT32_MAX}) {
        Scene s;
        s.passes(2).pass("huge_rt", size, 10, 0, 0, 0).solid(0, 0, 10, 10, 255, 0, 0).end_pass();
        s.pass(nullptr, 160, 90, 0, 0, 255).end_pass();
        draw(s);
        EXPECT_EQ(at(80, 45), BLUE) << size;
    }
    // Under a NaN render scale every target size is 0, so nothing can be drawn; the next frame,
    // at a sound scale, draws as usual.
    ctx->render_scale = std::nanf("");
    Scene bad;
    bad.passes(2).pass("nan_rt", 10, 10, 0, 0, 0).end_pass().pass(nullptr, 160, 90, 0, 255, 0).end_pass();
    draw(bad);
    ctx->render_scale = 1;
    Scene good;
    good.passes(2).pass("nan_rt", 10, 10, 0, 0, 0).end_pass().pass(nullptr, 160, 90, 0, 255, 0).end_pass();
    draw(good);
    EXPECT_EQ(at(80, 45), GREEN);
}

TEST_F(RenderScene, BadScenesStopAtTheBadRecordWithoutReadingPastIt)
{
    // A primitive outside a pass ends the scene: the title after it never changes.
    Scene stray;
    stray.solid(0, 0, 10, 10, 255, 0, 0).rec(SCENE_TAG_SET_WINDOW_TITLE, {{"title", "after"}});
    SDL_SetWindowTitle(ctx->window, "before");
    draw(stray);
    EXPECT_STREQ(SDL_GetWindowTitle(ctx->window), "before");

    // A scene cut inside a record: what came before is drawn, the stream is marked bad.
    Scene cut;
    cut.passes(1).pass(nullptr, 160, 90, 40, 40, 40).solid(0, 0, 10, 10, 255, 0, 0).solid(20, 0, 10, 10, 0, 255, 0);
    cut.s->write_pos -= 6;
    draw(cut);
    EXPECT_TRUE(cut.s->error);
    EXPECT_EQ(at(5, 5), RED);
    EXPECT_EQ(at(25, 5), GREY);

    // A text whose length runs past the end.
    Scene text;
    threadstream_pack_int(text.s, SCENE_TAG_SET_WINDOW_TITLE);
    threadstream_pack_int(text.s, 1000);
    threadstream_pack_int(text.s, 0x41414141);
    draw(text);
    EXPECT_TRUE(text.s->error);
    EXPECT_STREQ(SDL_GetWindowTitle(ctx->window), "before");
}

TEST_F(RenderScene, PixelUploadsUnloadsAndResetsKeepEntries)
{
    const uint8_t px[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    Scene s;
    s.rec(SCENE_TAG_UPLOAD_PIXEL_ARRAY, {{"name", "pixels"}, {"w", 2}, {"h", 2}, {"pixels", V::bytes(px, sizeof px)}});
    // A length that does not match w x h x 4 is ignored.
    s.rec(SCENE_TAG_UPLOAD_PIXEL_ARRAY, {{"name", "short"}, {"w", 2}, {"h", 2}, {"pixels", V::bytes(px, 12)}});
    s.rec(SCENE_TAG_UNLOAD_SPRITE, {{"path", "sprites/never-drawn.png"}});
    s.passes(1).pass(nullptr, 160, 90, 40, 40, 40);
    s.rec(SCENE_TAG_SPRITE, {{"path", "pixels"}, {"x", 0}, {"y", 0}, {"w", 20}, {"h", 20}}).end_pass();
    draw(s);
    // Row 0 of the upload is the top of the sprite.
    EXPECT_EQ(at(5, 15), RED);
    EXPECT_EQ(at(15, 15), GREEN);
    EXPECT_EQ(at(5, 5), BLUE);
    texture_entry *never = texture_map_find(ctx, "sprites/never-drawn.png");
    ASSERT_NE(never, nullptr);
    EXPECT_EQ(never->texture, nullptr);
    texture_entry *short_entry = texture_map_find(ctx, "short");
    EXPECT_TRUE(short_entry == nullptr || short_entry->texture == nullptr);

    // Unload, then the next use loads the image again.
    draw_top_level([](Scene &t) { t.rec(SCENE_TAG_SPRITE, {{"path", "sprites/quad.png"}, {"w", 4}, {"h", 4}}); });
    texture_entry *quad = texture_map_find(ctx, "sprites/quad.png");
    ASSERT_NE(quad, nullptr);
    ASSERT_NE(quad->texture, nullptr);
    Scene unload;
    unload.rec(SCENE_TAG_UNLOAD_SPRITE, {{"path", "sprites/quad.png"}});
    draw(unload);
    EXPECT_EQ(quad->texture, nullptr);
    draw_top_level([](Scene &t) { t.rec(SCENE_TAG_SPRITE, {{"path", "sprites/quad.png"}, {"w", 4}, {"h", 4}}); });
    EXPECT_NE(quad->texture, nullptr);
}

TEST_F(RenderScene, StretchedSourceWarnsOncePerLoad)
{
    std::vector<uint8_t> big(100 * 100 * 4, 255);
    write_png(path("sprites/big.png"), big, 100, 100);
    for (int frame = 0; frame < 2; frame++) {
        draw_top_level([](Scene &s) {
            s.rec(SCENE_TAG_SPRITE, {{"path", "sprites/big.png"}, {"w", 40}, {"h", 40}, {"source_x", 50}, {"source_w", 80}, {"source_h", 100}});
        });
        EXPECT_EQ(at(30, 30), WHITE);
    }
    std::vector<std::string> log = drain_log();
    EXPECT_EQ(count_containing(log, "rendering passed the boundaries of the =sprites/big.png="), 1);
}

TEST_F(RenderScene, WindowCommandsTakeEffect)
{
    Scene s;
    s.rec(SCENE_TAG_SET_WINDOW_SIZE, {{"w", 200}, {"h", 150}});
    s.rec(SCENE_TAG_SET_SCALE_QUALITY, {{"quality", 1}});
    s.rec(SCENE_TAG_SET_HD_MAX_SCALE, {{"value", 200}});
    s.rec(SCENE_TAG_SET_ASPECT, {{"aspect_mode", 1}, {"aspect_size", 100}});
    s.rec(SCENE_TAG_SET_MOUSE_GRAB, {{"mode", 7}});
    draw(s);
    int w = 0, h = 0;
    SDL_GetWindowSize(ctx->window, &w, &h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 150);
    EXPECT_EQ(cvar_game_metadata_sdl2_scale_quality, 1);
    EXPECT_EQ(cvar_game_metadata_hd_max_scale, 200);
    EXPECT_EQ(ctx->logical_w, 64);
    EXPECT_EQ(ctx->aspect.h, 64);
    EXPECT_EQ(ctx->size_changed, 1);
    EXPECT_EQ(count_containing(drain_log(), "invalid mouse grab value of 7"), 1);

    Scene portrait;
    portrait.rec(SCENE_TAG_SET_ASPECT, {{"aspect_mode", 0}, {"aspect_size", 90}});
    portrait.rec(SCENE_TAG_TOGGLE_ORIENTATION_NO_RESIZE);
    draw(portrait);
    EXPECT_EQ(ctx->logical_w, 90);
    EXPECT_EQ(ctx->logical_h, 160);
    EXPECT_FALSE(ctx->landscape);
}

TEST(RenderSceneMath, SpriteSourceRectangles)
{
    struct Case {
        const char *name;
        sprite_source_input in;
        bool drawn;
        SDL_FRect rect;
    } cases[] = {
        {"whole", {0, 0, -1, -1, 0, 0, -1, -1, 1, 64, 32}, true, {0, 0, 64, 32}},
        {"source from the bottom", {0, 0, -1, -1, 8, 4, 16, 8, 1, 64, 32}, true, {8, 20, 16, 8}},
        {"tile height unscaled without tile_w", {4, 8, -1, 32, 0, 0, -1, -1, 2, 256, 256}, true, {8, 16, 256, 32}},
        {"tile scaled", {4, 8, 10, 20, 0, 0, -1, -1, 2, 256, 256}, true, {8, 16, 20, 40}},
        {"source x beyond", {0, 0, -1, -1, 64, 0, -1, -1, 1, 64, 32}, false, {}},
        {"zero width", {0, 0, -1, -1, 0, 0, 0, 8, 1, 64, 32}, false, {}},
        {"stretched past the edge", {0, 0, -1, -1, 50, 0, 80, -1, 1, 100, 100}, true, {50, 0, 80, 100}},
    };
    for (const Case &c : cases) {
        SDL_FRect r = {};
        EXPECT_EQ(scene_sprite_source(&c.in, &r), c.drawn) << c.name;
        if (!c.drawn) continue;
        EXPECT_FLOAT_EQ(r.x, c.rect.x) << c.name;
        EXPECT_FLOAT_EQ(r.y, c.rect.y) << c.name;
        EXPECT_FLOAT_EQ(r.w, c.rect.w) << c.name;
        EXPECT_FLOAT_EQ(r.h, c.rect.h) << c.name;
    }
    EXPECT_FLOAT_EQ(scene_texture_scale_factor(200, 3), 2);
    EXPECT_FLOAT_EQ(scene_texture_scale_factor(175, 3), 3);
}

TEST(RenderSceneMath, LetterboxBarsAndChromaKey)
{
    int32_t side = 0, top = 0;
    // 2560 x 1600 output, 1280 x 720 game at scale 2 with vertical offset 80.
    scene_letterbox_bars(2560, 1600, 2, 0, 80, 1280, 720, &side, &top);
    EXPECT_EQ(side, 0);
    EXPECT_EQ(top, 80);
    scene_letterbox_bars(1000, 600, 0.75f, 20, 30, 1280, 720, &side, &top);
    EXPECT_EQ(side, 20);
    EXPECT_EQ(top, 30);

    uint8_t px[3 * 4] = {0, 0, 0, 255, 3, 2, 0, 255, 4, 0, 0, 255};
    scene_chroma_key(px, 3, 1, 3, 0, 0, 0, 0);
    EXPECT_EQ(px[3], 0);
    EXPECT_EQ(px[7], 0);     // within tolerance 3, bounds included
    EXPECT_EQ(px[11], 255);  // red 4 is outside
    uint8_t exact[2 * 4] = {0, 0, 0, 255, 1, 0, 0, 255};
    scene_chroma_key(exact, 2, 1, 0, -20, 0, 0, 300);  // key clamped to 0, alpha to 255
    EXPECT_EQ(exact[3], 255);
    scene_chroma_key(exact, 2, 1, 0, 0, 0, 0, 0);
    EXPECT_EQ(exact[3], 0);
    EXPECT_EQ(exact[7], 255);
}
