// Whole-engine run: what a game draws into a render target shows where the target is drawn.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include "engine_runner.h"

namespace {

struct rgba {
    int r, g, b, a;
};

// The pixel at (x, y) counted from the bottom left, as the game places things.
rgba pixel_at(const unsigned char *px, int w, int h, int x, int y)
{
    const unsigned char *p = px + ((size_t)(h - 1 - y) * w + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(Outputs5Engine, RenderTargetDrawnAsASpriteShowsWhatWasDrawnIntoIt)
{
    std::string dir = engine_temp_game("outputs5_render_target");
    engine_run_result r = engine_run({dir}, 30000);
    std::string png = engine_read_file(dir + "/shot.png");
    engine_remove_tree(dir);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_FALSE(png.empty()) << r.out;
    int w = 0, h = 0, n = 0;
    unsigned char *px = stbi_load_from_memory((const unsigned char *)png.data(), (int)png.size(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 720);

    // The 40x40 target is drawn at (100, 100) scaled to 80x80: each of its squares covers 40x40.
    struct {
        int x, y;
        rgba want;
        const char *what;
    } cases[] = {
        {120, 120, {255, 0, 0, 255}, "the target's red square, bottom left"},
        {160, 160, {0, 255, 0, 255}, "the target's green square, top right"},
        {160, 120, {0, 0, 255, 255}, "the target's blue background"},
        {120, 160, {0, 0, 255, 255}, "the target's blue background"},
        {50, 50, {230, 230, 230, 255}, "the window's background outside the sprite"},
        {200, 120, {230, 230, 230, 255}, "the window's background right of the sprite"},
    };
    for (const auto &c : cases) {
        rgba got = pixel_at(px, w, h, c.x, c.y);
        EXPECT_EQ(got.r, c.want.r) << c.what << " at " << c.x << "," << c.y;
        EXPECT_EQ(got.g, c.want.g) << c.what << " at " << c.x << "," << c.y;
        EXPECT_EQ(got.b, c.want.b) << c.what << " at " << c.x << "," << c.y;
        EXPECT_EQ(got.a, c.want.a) << c.what << " at " << c.x << "," << c.y;
    }
    stbi_image_free(px);
}
