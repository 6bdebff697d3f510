// Label records drawn with the font atlas into a software renderer's target and read back:
// alignment and anchors, colour, render scale and named targets, fonts and bad sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include "test_font_support.h"

#include "scene/scene_format.h"
#include "render/scene_label.h"

namespace {

const int TARGET_W = 240, TARGET_H = 120;

struct Ink {
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;  // inclusive
    int pixels = 0;
    bool any() const { return pixels > 0; }
    int w() const { return right - left + 1; }
    int h() const { return bottom - top + 1; }
};

}  // namespace

class SceneLabel : public FontFiles {
protected:
    SDL_Window *window = nullptr;
    SDL_Texture *target = nullptr;

    void make_renderer() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("labels", 0, 0, TARGET_W, TARGET_H, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
        target = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, TARGET_W, TARGET_H);
        ASSERT_NE(target, nullptr) << SDL_GetError();
    }

    void TearDown() override
    {
        FontFiles::TearDown();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Fields of a label record with the format's defaults, then the given ones.
    std::vector<scene_value> label(const char *text, float x, float y, std::initializer_list<std::pair<const char *, double>> given = {})
    {
        const scene_layout *layout = scene_layout_get(SCENE_TAG_LABEL);
        std::vector<scene_value> f(SCENE_MAX_FIELDS);
        for (int i = 0; i < layout->field_count; i++) {
            const scene_field_layout &fl = layout->fields[i];
            f[i].i = fl.default_i;
            f[i].f = fl.type == SCENE_FIELD_F32 ? fl.default_f : 0;
            f[i].s = nullptr;
            f[i].len = -1;
        }
        f[SCENE_LABEL_text].s = text;
        f[SCENE_LABEL_x].f = x;
        f[SCENE_LABEL_y].f = y;
        f[SCENE_LABEL_r].i = f[SCENE_LABEL_g].i = f[SCENE_LABEL_b].i = 255;
        for (const auto &g : given) {
            int32_t k = scene_layout_field_index(layout, g.first);
            EXPECT_GE(k, 0) << g.first;
            if (layout->fields[k].type == SCENE_FIELD_F32) f[k].f = (float)g.second;
            else f[k].i = (int32_t)g.second;
        }
        return f;
    }

    // Draws on a cleared black target and returns where the ink landed (pixels not black).
    std::vector<uint32_t> px;  // the target after the last draw, ARGB

    Ink draw(const std::vector<scene_value> &f, float scale = 1, bool named = false)
    {
        SDL_SetRenderTarget(renderer, target);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        scene_placement_params place = {0, (float)TARGET_H / scale, scale, 0, 0, true};
        scene_label_draw(ctx.get(), f.data(), &place, named);
        px.assign(TARGET_W * TARGET_H, 0);
        EXPECT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), TARGET_W * 4), 0)
            << SDL_GetError();
        Ink ink;
        for (int y = 0; y < TARGET_H; y++)
            for (int x = 0; x < TARGET_W; x++) {
                if ((px[y * TARGET_W + x] & 0xFFFFFF) == 0) continue;
                ink.pixels++;
                ink.left = SDL_min(ink.left, x);
                ink.right = SDL_max(ink.right, x);
                ink.top = SDL_min(ink.top, y);
                ink.bottom = SDL_max(ink.bottom, y);
            }
        return ink;
    }
};

TEST(SceneLabelSize, FromSizePxOrSizeEnum)
{
    struct Case {
        float size_px, size_enum, want;
    } cases[] = {{-1, 0, 22}, {0, 0, 22}, {-1, 1.7f, 25}, {30, 5, 30}, {-1, -2, 18}, {0.5f, 3, 0.5f}, {NAN, 1, 24}};
    for (const Case &c : cases) EXPECT_EQ(scene_label_size(c.size_px, c.size_enum), c.want) << c.size_px << " " << c.size_enum;
}

TEST_F(SceneLabel, HorizontalAlignmentAndAnchors)
{
    const float x = 120;
    Ink left = draw(label("Hello", x, 100, {{"alignment_enum", 0}}));
    Ink centre = draw(label("Hello", x, 100, {{"alignment_enum", 1}}));
    Ink right = draw(label("Hello", x, 100, {{"alignment_enum", 2}}));
    ASSERT_TRUE(left.any() && centre.any() && right.any());
    EXPECT_GE(left.left, x);
    EXPECT_LE(left.left, x + 3);
    EXPECT_LE(right.right, x);
    EXPECT_GE(right.right, x - 3);
    EXPECT_NEAR((centre.left + centre.right) / 2.0, x, 3);
    EXPECT_EQ(left.w(), centre.w());
    EXPECT_EQ(left.w(), right.w());
    // A given anchor_x overrides the alignment.
    Ink anchored = draw(label("Hello", x, 100, {{"alignment_enum", 2}, {"anchor_x_given", 1}, {"anchor_x", 0.5}}));
    EXPECT_NEAR(anchored.left, centre.left, 1);
}

TEST_F(SceneLabel, VerticalAlignmentAndAnchors)
{
    // "H" has no descender: its ink spans cap height above the baseline.
    const float y = 60;  // 60 pixels from the top of the 120-pixel target
    Ink top = draw(label("H", 10, y, {{"vertical_alignment_enum", 2}}));
    Ink middle = draw(label("H", 10, y, {{"vertical_alignment_enum", 1}}));
    Ink bottom = draw(label("H", 10, y, {{"vertical_alignment_enum", 0}}));
    ASSERT_TRUE(top.any() && middle.any() && bottom.any());
    const int line = 22;  // DejaVu's line is its pixel size
    EXPECT_GE(top.top, TARGET_H - y);
    EXPECT_LE(top.bottom, TARGET_H - y + line);
    EXPECT_LE(bottom.bottom, TARGET_H - y);
    EXPECT_GE(bottom.top, TARGET_H - y - line);
    EXPECT_NEAR(top.top - bottom.top, line, 1);
    EXPECT_NEAR(top.top - middle.top, line / 2, 1);
    // A given anchor_y overrides the alignment: 1 hangs the text below y, 0 stands it on y.
    Ink ay1 = draw(label("H", 10, y, {{"vertical_alignment_enum", 0}, {"anchor_y_given", 1}, {"anchor_y", 1}}));
    Ink ay0 = draw(label("H", 10, y, {{"anchor_y_given", 1}, {"anchor_y", 0}}));
    EXPECT_EQ(ay1.top, top.top);
    EXPECT_EQ(ay0.top, bottom.top);
}

TEST_F(SceneLabel, ColourAndCoverage)
{
    // The inside of a full block is fully covered: exactly the label's colour.
    Ink block = draw(label("\xe2\x96\x88", 20, 100, {{"size_px", 40}, {"r", 200}, {"g", 10}, {"b", 30}}));
    ASSERT_TRUE(block.any());
    EXPECT_GT(block.w(), 10);
    EXPECT_GT(block.h(), 30);
    EXPECT_EQ(px[(block.top + block.h() / 2) * TARGET_W + block.left + block.w() / 2] & 0xFFFFFF, 0xC80A1Eu);
    // Alpha 0 draws nothing.
    EXPECT_FALSE(draw(label("Hello", 20, 100, {{"a", 0}})).any());
}

TEST_F(SceneLabel, RenderScaleAndNamedTargets)
{
    Ink one = draw(label("H", 10, 50), 1, false);
    Ink top_level = draw(label("H", 10, 50), 2, false);
    Ink named = draw(label("H", 10, 50), 2, true);
    ASSERT_TRUE(one.any() && top_level.any() && named.any());
    EXPECT_NEAR(top_level.h(), 2 * one.h(), 2);
    EXPECT_NEAR(top_level.w(), 2 * one.w(), 2);
    // A named target multiplies the size itself; the picture is the same but for the baseline,
    // which is rounded at the label size before (top level) or after (named) the scale.
    EXPECT_EQ(named.left, top_level.left);
    EXPECT_NEAR(named.top, top_level.top, 1);
    EXPECT_EQ(named.w(), top_level.w());
    EXPECT_EQ(named.h(), top_level.h());
}

TEST_F(SceneLabel, FontsMissingGlyphsAndBadSizes)
{
    Ink sans = draw(label("Hello", 10, 100));
    std::vector<scene_value> f = label("Hello", 10, 100);
    f[SCENE_LABEL_font].s = "fonts/none.ttf";
    EXPECT_EQ(draw(f).w(), sans.w());
    f[SCENE_LABEL_font].s = "fonts/mono.ttf";
    EXPECT_NE(draw(f).w(), sans.w());
    // A glyph the font lacks is skipped without moving the pen (kerning against the font's
    // missing glyph may still shift it by a pixel).
    Ink aa = draw(label("AA", 10, 100));
    Ink gap = draw(label("A\xe4\xb8\xad" "A", 10, 100));
    EXPECT_EQ(gap.left, aa.left);
    EXPECT_NEAR(gap.w(), aa.w(), 1);
    for (double bad : {-11.0, -20.0}) EXPECT_FALSE(draw(label("Hello", 10, 100, {{"size_enum", bad}})).any()) << bad;
    EXPECT_FALSE(draw(label("Hello", 10, 100, {{"size_px", INFINITY}})).any());
}
