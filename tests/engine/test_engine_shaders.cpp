// Game shaders through the whole engine, headless on the offscreen video driver (OpenGL on
// EGL): the runtime compiles the fixture's HLSL with the real tools, the renderer draws render
// targets through them, and the game's screenshots are read at chosen pixels.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <string>

#include "engine_runner.h"

namespace {

// The pixel at (x, row) of a PNG as 0xRRGGBBAA; rows run down from the top.
struct png_image {
    int w = 0, h = 0;
    std::string px;
    bool load(const std::string &path)
    {
        int n = 0;
        stbi_uc *data = stbi_load(path.c_str(), &w, &h, &n, 4);
        if (!data) return false;
        px.assign((const char *)data, (size_t)w * h * 4);
        stbi_image_free(data);
        return true;
    }
    uint32_t at(int x, int row) const
    {
        const uint8_t *p = (const uint8_t *)px.data() + ((size_t)row * w + x) * 4;
        return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    }
};

const uint32_t RED = 0xFF0000FF, BLUE = 0x0000FFFF, CYAN = 0x00FFFFFF, YELLOW = 0xFFFF00FF;

}  // namespace

TEST(EngineShaders, InvertingShaderBadShaderAndReloadWhileRunning)
{
    std::string dir = engine_temp_game("shader_e2e");
    engine_run_result r = engine_run({dir}, 60000, {"SDL_VIDEODRIVER=offscreen"});
    std::string out = r.out + r.err;
    EXPECT_EQ(r.exit_code, 0) << out;
    EXPECT_NE(out.find("SDL Renderer Backend: opengl"), std::string::npos) << out;
    EXPECT_NE(out.find("REQUIRE FAILED: true"), std::string::npos) << out;

    png_image first, second;
    ASSERT_TRUE(first.load(dir + "/shots/first.png")) << out;
    ASSERT_EQ(first.w, 1280);
    // Left: red over blue inverted, the right way up. Right: the broken shader draws nothing of
    // its own, so the target shows as it is.
    EXPECT_EQ(first.at(320, 100), CYAN);
    EXPECT_EQ(first.at(320, 600), YELLOW);
    EXPECT_EQ(first.at(960, 100), RED);
    EXPECT_EQ(first.at(960, 600), BLUE);

    // The rewritten shader swaps red and blue.
    ASSERT_TRUE(second.load(dir + "/shots/second.png")) << "the changed shader was not reloaded\n" << out;
    EXPECT_EQ(second.at(320, 100), BLUE);
    EXPECT_EQ(second.at(320, 600), RED);
    EXPECT_EQ(second.at(960, 100), RED);
    engine_remove_tree(dir);
}
