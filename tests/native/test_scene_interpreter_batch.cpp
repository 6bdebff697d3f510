// Sprites drawn in batches on SDL's "opengl" renderer (the offscreen video driver: EGL on Mesa)
// give the pixels SDL gives drawing them one by one, and keep their own textures.
#include "test_render_support.h"

#include <random>

#include "render/sprite_batch.h"

using namespace render_test;

namespace {

const uint32_t RED = 0xFF0000FF, BLUE = 0x0000FFFF;

// An image of w x h with every pixel different, alpha included.
std::vector<uint8_t> varied_image(int w, int h, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (uint8_t &b : px) b = (uint8_t)rng();
    return px;
}

class SceneBatch : public RenderFixture {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        window_w = 320;
        window_h = 180;
        RenderFixture::SetUp();
        if (HasFatalFailure()) return;
        write_png(path("sprites/a.png"), varied_image(8, 8, 1), 8, 8);
        write_png(path("sprites/b.png"), varied_image(5, 3, 2), 5, 3);
    }

    void configure() override
    {
        cvar_force_set("game_metadata.aspect_size", "180");
    }

    void TearDown() override
    {
        sprite_batch_set_enabled(true);
        RenderFixture::TearDown();
    }

    // Every window pixel, RGBA rows.
    std::vector<uint8_t> window()
    {
        SDL_SetRenderTarget(ctx->renderer, nullptr);
        std::vector<uint8_t> px((size_t)window_w * window_h * 4);
        EXPECT_EQ(SDL_RenderReadPixels(ctx->renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, px.data(), window_w * 4), 0);
        return px;
    }

    // The window after the scene, drawn as the newest of a frame.
    std::vector<uint8_t> drawn(ThreadStream *scene)
    {
        scene->read_pos = 0;
        frame_draw_newest(ctx, scene);
        return window();
    }
};

// Runs of sprites as games draw them: one image for a while, then another; one colour for a
// while, then colours of their own; now and then flipped, turned, cut from the image, blended
// otherwise, or hanging over an edge; at whole and fractional places and sizes.
void pack_sprites(Scene &s, std::mt19937 &rng, int count, float area_w, float area_h)
{
    std::uniform_real_distribution<float> unit(0, 1);
    const char *paths[] = {"sprites/a.png", "sprites/b.png", "solid"};
    const char *path = paths[0];
    int r = 255, g = 255, b = 255, a = 255, blend = 1;
    for (int i = 0; i < count; i++) {
        if (unit(rng) < 0.05f) path = paths[rng() % 3];
        if (unit(rng) < 0.05f) r = rng() % 256, g = rng() % 256, b = rng() % 256, a = rng() % 256;
        if (unit(rng) < 0.02f) blend = rng() % 5;
        bool own_colour = unit(rng) < 0.1f;
        // Whole numbers put pixel centres exactly on texel edges, where rounding shows.
        static const int sizes[] = {4, 8, 10, 16, 20, 24, 32};
        bool whole = unit(rng) < 0.5f;
        float x = whole ? (float)(int)(unit(rng) * (area_w + 40) - 20) : unit(rng) * (area_w + 40) - 20;
        float y = whole ? (float)(int)(unit(rng) * (area_h + 40) - 20) : unit(rng) * (area_h + 40) - 20;
        float w = whole ? (float)sizes[rng() % 7] : 1 + unit(rng) * 30;
        float h = whole ? (float)sizes[rng() % 7] : 1 + unit(rng) * 30;
        Fields f = {{"path", V(path)},
                    {"x", x},
                    {"y", y},
                    {"w", w},
                    {"h", h},
                    {"r", own_colour ? (int)(rng() % 256) : r},
                    {"g", g},
                    {"b", b},
                    {"a", own_colour ? (int)(rng() % 256) : a},
                    {"blendmode_enum", blend}};
        if (unit(rng) < 0.1f) f.push_back({"flip_horizontally", 1});
        if (unit(rng) < 0.1f) f.push_back({"flip_vertically", 1});
        if (unit(rng) < 0.1f) f.push_back({"angle", unit(rng) * 360});
        if (unit(rng) < 0.1f) f.push_back({"angle", 720});
        if (unit(rng) < 0.1f && path != paths[2]) {
            f.push_back({"source_x", 1});
            f.push_back({"source_y", 1});
            f.push_back({"source_w", 2});
            f.push_back({"source_h", 2});
        }
        s.rec(SCENE_TAG_SPRITE, f);
    }
}

}  // namespace

TEST_F(SceneBatch, BatchedSpritesGiveThePixelsOfSpritesDrawnOneByOne)
{
    ASSERT_TRUE(sprite_batch_available(ctx->renderer)) << "the offscreen driver gives SDL's opengl renderer";
    std::mt19937 rng(2024);
    Scene s;
    s.rec(SCENE_TAG_SET_GRID, {{"origin_center", 0}});
    s.passes(3);
    // A render target full of sprites, then the top level: sprites, the target as a sprite, a
    // solid between runs, more sprites.
    s.pass("canvas", 100, 60, 30, 60, 90, 200);
    pack_sprites(s, rng, 400, 100, 60);
    s.end_pass();
    s.pass(nullptr, 320, 180, 10, 20, 30);
    pack_sprites(s, rng, 1500, 320, 180);
    s.rec(SCENE_TAG_SPRITE, {{"path", "canvas"}, {"x", 40}, {"y", 30}, {"w", 200}, {"h", 120}, {"angle", 7}});
    s.solid(0, 0, 50, 50, 200, 100, 0, {{"a", 128}});
    pack_sprites(s, rng, 1500, 320, 180);
    s.end_pass();
    s.pass(nullptr, 320, 180, 0, 0, 0, 0, false);
    pack_sprites(s, rng, 300, 320, 180);
    s.end_pass();

    sprite_batch_set_enabled(false);
    std::vector<uint8_t> one_by_one = drawn(s.s);
    sprite_batch_set_enabled(true);
    sprite_batch_stats before = sprite_batch_get_stats();
    std::vector<uint8_t> batched = drawn(s.s);
    sprite_batch_stats after = sprite_batch_get_stats();

    // Both ways of drawing a run were taken: our own GL draws and short runs handed to SDL.
    EXPECT_GT(after.gl_draws, before.gl_draws);
    EXPECT_GT(after.sdl_sprites, before.sdl_sprites);
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < batched.size(); i += 4) {
        if (SDL_memcmp(&batched[i], &one_by_one[i], 4) == 0) continue;
        if (differing++ == 0) first = i / 4;
    }
    EXPECT_EQ(differing, 0u) << "first at " << first % window_w << ", " << first / window_w;
}

// SDL's GL renderer binds a texture to set its scale mode without noting it: a sprite queued
// before such a call could be drawn with the other texture. Here two solid sprites come after a
// render target was used in an earlier pass, and the target itself is drawn after them.
TEST_F(SceneBatch, SpritesKeepTheirTextureWhenAnotherTexturesScaleModeIsSetAfterThem)
{
    Scene s;
    s.rec(SCENE_TAG_SET_GRID, {{"origin_center", 0}});
    s.passes(2);
    s.pass("quarter", 100, 100, 0, 0, 255);
    s.rec(SCENE_TAG_SPRITE, {{"path", "solid"}, {"x", 50}, {"y", 50}, {"w", 50}, {"h", 50}, {"g", 0}, {"b", 0}});
    s.end_pass();
    s.pass(nullptr, 320, 180, 10, 20, 30);
    s.rec(SCENE_TAG_SPRITE, {{"path", "solid"}, {"x", 10}, {"y", 10}, {"w", 40}, {"h", 40}, {"g", 0}, {"b", 0}});
    s.rec(SCENE_TAG_SPRITE, {{"path", "solid"}, {"x", 60}, {"y", 10}, {"w", 40}, {"h", 40}, {"r", 0}, {"g", 0}});
    s.rec(SCENE_TAG_SPRITE, {{"path", "quarter"}, {"x", 200}, {"y", 10}, {"w", 100}, {"h", 100}});
    s.end_pass();
    for (bool batched : {false, true}) {
        sprite_batch_set_enabled(batched);
        // The second frame starts with the texture the first ended with still bound.
        for (int frame = 0; frame < 2; frame++) {
            s.s->read_pos = 0;
            frame_draw_newest(ctx, s.s);
            SDL_RenderPresent(ctx->renderer);
        }
        frame_draw_newest(ctx, s.s);
        EXPECT_EQ(pixel(15, 179 - 15), RED) << (batched ? "batched" : "one by one");
        EXPECT_EQ(pixel(90, 179 - 15), BLUE) << (batched ? "batched" : "one by one");
        // The target's bottom-left quarter is its blue background, its top-right the red sprite.
        EXPECT_EQ(pixel(220, 179 - 20), BLUE) << (batched ? "batched" : "one by one");
        EXPECT_EQ(pixel(280, 179 - 100), RED) << (batched ? "batched" : "one by one");
    }
}

// Angles without a direction (NaN, the infinities) draw the sprite unrotated; huge angles draw
// as what is left of their last turn; batched or one by one, the same pixels.
TEST_F(SceneBatch, NonFiniteAndHugeAnglesDrawAsTheAngleTheyStandFor)
{
    const double big = 1e30f;   // the float's own value
    const float whole_turns = 360.0f * 8589934592.0f;   // 2^33 turns, exact in a float
    const struct {
        float angle;
        double sdl;   // the clockwise angle handed to SDL
    } angles[] = {{NAN, 360}, {INFINITY, 360}, {-INFINITY, 360}, {0, 360}, {90, 270}, {-90, 450}, {7.5e8f, -749999640},
                  {1e30f, 360 - std::fmod(big, 360)}, {-1e30f, 360 + std::fmod(big, 360)}, {whole_turns, 360}};
    for (const auto &c : angles) EXPECT_EQ(scene_sprite_angle(c.angle), c.sdl) << c.angle;

    auto scene_at = [&](float angle) {
        Scene s;
        s.rec(SCENE_TAG_SET_GRID, {{"origin_center", 0}});
        s.passes(1);
        s.pass(nullptr, 320, 180, 10, 20, 30);
        // Twenty copies, so the batch draws them through GL.
        for (int i = 0; i < 20; i++)
            s.rec(SCENE_TAG_SPRITE, {{"path", "sprites/b.png"}, {"x", 10 + i * 15}, {"y", 40}, {"w", 10}, {"h", 30}, {"angle", angle}});
        s.end_pass();
        std::vector<uint8_t> px = drawn(s.s);
        return px;
    };
    for (bool batched : {false, true}) {
        sprite_batch_set_enabled(batched);
        const std::vector<uint8_t> upright = scene_at(0), turned = scene_at(90);
        EXPECT_TRUE(upright != turned);
        for (float angle : {NAN, INFINITY, -INFINITY, 720.0f, whole_turns})
            EXPECT_TRUE(scene_at(angle) == upright) << angle << (batched ? " batched" : " one by one");
        // 1e30 degrees leave 1e30 mod 360 of a turn.
        const float rest = (float)std::fmod((double)1e30f, 360.0);
        EXPECT_TRUE(scene_at(1e30f) == scene_at(rest)) << (batched ? "batched" : "one by one");
    }
}
