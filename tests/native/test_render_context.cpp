// Window sizing rules and the render context made headless.
#include "test_render_support.h"

using namespace render_test;

// The two modes snap the same size differently: size 100 becomes 64 in mode 1 but 90 in mode 0.
// Sizes above the largest step end at 720, as 5000 does in both modes. Mode 0 widths come close to
// 16:9 without being a plain truncation: 48 * 16 / 9 is 85.33 but 84 is expected, while 512 gives
// 910 from 910.2.
TEST(RenderContextSizing, LogicalSizeFromAspectModeAndSize)
{
    struct Case {
        int32_t mode, size;
        bool landscape;
        // The snapped size equals the shorter side, so it is h in landscape and w in the portrait
        // row.
        int32_t w, h, snapped;
    } cases[] = {
        {1, 100, true, 64, 64, 64},   {0, 100, true, 160, 90, 90},   {0, 100, false, 90, 160, 90},
        {0, 720, true, 1280, 720, 720}, {0, 10, true, 84, 48, 48},    {0, 575, true, 910, 512, 512},
        {1, 719, true, 512, 512, 512}, {1, 5000, true, 720, 720, 720}, {0, 5000, true, 1280, 720, 720},
    };
    for (const Case &c : cases) {
        int32_t w = 0, h = 0, snapped = 0;
        render_aspect_logical_size(c.mode, c.size, c.landscape, &w, &h, &snapped);
        EXPECT_EQ(w, c.w) << c.mode << " " << c.size;
        EXPECT_EQ(h, c.h) << c.mode << " " << c.size;
        EXPECT_EQ(snapped, c.snapped) << c.mode << " " << c.size;
    }
}

// The scale is the smaller of the two output-to-logical ratios: 1000 / 1280 = 0.78125 beats 600 /
// 720. Offsets are half the space left over, cut to whole pixels: (600 - 562.5) / 2 = 18.75 gives
// 18. In the 400 row the ratio 4.6 steps down to 4.5 and then to 4.25, so the game is 5440 wide
// and (5888 - 5440) / 2 = 224 remains on the left.
TEST(RenderContextSizing, HdScaleSnapsCapsAndCentres)
{
    struct Case {
        const char *name;
        hd_size_input in;
        float scale;
        int32_t texture_enum, offset_x, offset_y;
    } cases[] = {
        {"max scale 0 keeps the exact fit", {1000, 600, 1000, 600, 1280, 720, 720, 0}, 0.78125f, 100, 0, 18},
        {"100 caps a 2x output at 1", {2560, 1440, 2560, 1440, 1280, 720, 720, 100}, 1, 100, 640, 360},
        {"400 lowers 4.5 by a quarter", {5888, 3312, 5888, 3312, 1280, 720, 720, 400}, 4.25f, 400, 224, 126},
        {"high density allows the cap times the density", {1280, 720, 2560, 1440, 1280, 720, 720, 100}, 2, 200, 0, 0},
        {"small aspect sizes snap to quarters", {1000, 563, 1000, 563, 640, 360, 360, 0}, 1.5f, 150, 20, 11},
    };
    for (const Case &c : cases) {
        hd_sizes hd = render_context_compute_hd_sizes(&c.in);
        EXPECT_FLOAT_EQ(hd.render_scale, c.scale) << c.name;
        EXPECT_EQ(hd.texture_scale_enum, c.texture_enum) << c.name;
        EXPECT_EQ(hd.offset_x, c.offset_x) << c.name;
        EXPECT_EQ(hd.offset_y, c.offset_y) << c.name;
    }
    // Steps round down and are unevenly spaced: 3.9 falls to 3.5, not 3.75, while 4.8 falls to
    // 4.75. Below 0.25 the result is 0.1, and 9 is held at 5.
    const float steps[][2] = {{0.2f, 0.1f}, {0.25f, 0.25f}, {2.3f, 2.25f}, {2.6f, 2.5f}, {3.9f, 3.5f}, {4.8f, 4.75f}, {9, 5}};
    for (const auto &s : steps) EXPECT_FLOAT_EQ(render_hd_step(s[0]), s[1]) << s[0];
}

// A display of 0 x 0 leaves 1280 x 720 unchanged, and a larger display does not enlarge it.
// Otherwise the tighter side decides: 600 high allows 600 * 16 / 9 = 1066.67, cut to 1066.
TEST(RenderContextSizing, InitialWindowShrinksToTheDisplay)
{
    struct Case {
        bool landscape;
        int32_t dw, dh, w, h;
    } cases[] = {
        {true, 0, 0, 1280, 720}, {true, 1920, 1080, 1280, 720}, {true, 1024, 768, 1024, 576},
        {true, 1280, 600, 1066, 600}, {false, 1024, 768, 432, 768},
    };
    for (const Case &c : cases) {
        int32_t w = 0, h = 0;
        render_initial_window_size(c.landscape, c.dw, c.dh, &w, &h);
        EXPECT_EQ(w, c.w) << c.dw << "x" << c.dh;
        EXPECT_EQ(h, c.h) << c.dw << "x" << c.dh;
    }
}

class RenderContextHeadless : public RenderFixture {};

TEST_F(RenderContextHeadless, HdOffReportsTheLogicalSizeButMapsTheMouseToTheOutput)
{
    resize(320, 180);
    EXPECT_EQ(ctx->native_w, 160);
    EXPECT_EQ(ctx->allscreen_w_px, 160);
    EXPECT_EQ(ctx->window_w_pt, 160);
    EXPECT_FLOAT_EQ(ctx->render_scale, 1);
    EXPECT_EQ(ctx->texture_scale_enum, 100);
    EXPECT_EQ(ctx->mouse.output_w, 320);
    EXPECT_FLOAT_EQ(ctx->mouse.render_scale, 2);
    EXPECT_EQ(ctx->size_changed, 1);
    EXPECT_FLOAT_EQ(ctx->presentation.w, 320);
    // Bottom-left origin by default.
    EXPECT_EQ(ctx->origin_x, 0);
    EXPECT_EQ(ctx->origin_y, 90);
    EXPECT_EQ(ctx->aspect.aspect_ratio_w, 16);
}

TEST_F(RenderContextHeadless, MissingPatternIsACheckerboardInARedFrame)
{
    SDL_SetRenderTarget(ctx->renderer, nullptr);
    resize(256, 256);
    SDL_Rect dst = {0, 0, 256, 256};
    SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
    SDL_RenderClear(ctx->renderer);
    ASSERT_EQ(SDL_RenderCopy(ctx->renderer, ctx->missing_texture, nullptr, &dst), 0);
    struct Probe {
        int x, y;
        uint32_t rgba;
    } probes[] = {
        {0, 5, 0xFF0000FF}, {5, 0, 0xFF0000FF}, {255, 9, 0xFF0000FF}, {9, 255, 0xFF0000FF},
        {1, 1, 0xFFFFFFFF}, {16, 15, 0xFFFFFFFF}, {17, 1, 0x000000FF}, {1, 16, 0x000000FF}, {17, 16, 0xFFFFFFFF},
    };
    for (const Probe &p : probes) EXPECT_EQ(pixel(p.x, p.y), p.rgba) << p.x << "," << p.y;
}

class RenderContextPortraitCentre : public RenderFixture {
protected:
    // The test body changes nothing itself, so these values must be in place before the fixture
    // creates the context.
    void configure() override
    {
        cvar_force_set("game_metadata.aspect_size", "90");
        cvar_force_set("game_metadata.orientation_current", "portrait");
        cvar_force_set("game_metadata.origin", "center");
        cvar_force_set("game_metadata.gametitle", "Portrait Game");
    }
};

TEST_F(RenderContextPortraitCentre, CreationFollowsTheMetadata)
{
    EXPECT_FALSE(ctx->landscape);
    EXPECT_EQ(ctx->logical_w, 90);
    EXPECT_EQ(ctx->logical_h, 160);
    EXPECT_EQ(ctx->aspect.aspect_ratio_w, 9);
    EXPECT_EQ(ctx->origin_center, 1);
    // The centre origin is half the portrait logical size: 90 / 2 and 160 / 2.
    EXPECT_EQ(ctx->origin_x, 45);
    EXPECT_EQ(ctx->origin_y, 80);
    EXPECT_STREQ(SDL_GetWindowTitle(ctx->window), "Portrait Game");
    EXPECT_EQ(ctx->tick_count, -1);
    EXPECT_NE(ctx->white_texture, nullptr);
    EXPECT_NE(ctx->transparent_texture, nullptr);
}
