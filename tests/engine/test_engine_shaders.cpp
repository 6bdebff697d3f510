// Game shaders through the whole engine, headless on the offscreen video driver (OpenGL on
// EGL): the runtime compiles the fixture's HLSL with the real tools, the renderer draws render
// targets through them, and the game's screenshots are read at chosen pixels.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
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

// The worked example of the shaders page, as a newcomer copies it: the HLSL block is the
// shader file it names, the Ruby block is main.rb. The panel comes out in the colour the page
// works out from the constant buffer's packing.
TEST(EngineShaders, TheShaderPagesWorkedExampleDrawsTheColourItStates)
{
    std::ifstream in(std::string(LOOM_SOURCE_DIR) + "/docs/guides/shaders.md");
    std::stringstream page;
    page << in.rdbuf();
    std::string text = page.str();
    auto block = [&](const std::string &fence) {
        size_t at = text.find(fence + "\n");
        if (at == std::string::npos) return std::string();
        at += fence.size() + 1;
        return text.substr(at, text.find("```", at) - at);
    };
    std::string hlsl = block("```hlsl"), ruby = block("```ruby");
    ASSERT_EQ(hlsl.rfind("// shaders/tint.hlsl\n", 0), 0u) << hlsl;
    ASSERT_NE(ruby.find("require \"shaders/tint.hlsl\""), std::string::npos) << ruby;
    ASSERT_NE(text.find("the colour (153, 178, 204)"), std::string::npos);

    std::string dir = engine_temp_game();
    engine_write_file(dir + "/metadata/game_metadata.txt",
                      "devid=docs\ndevtitle=Docs\ngameid=shader_page\ngametitle=Shader page\nversion=1.0\nshaders=true\n");
    engine_write_file(dir + "/shaders/tint.hlsl", hlsl);
    engine_write_file(dir + "/app/main.rb", ruby + "\nalias page_tick tick\ndef tick args\n  page_tick args\n"
                                                   "  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: 'shot.png' } if Kernel.tick_count == 10\n"
                                                   "  $loom.request_quit if Kernel.tick_count == 15\nend\n");
    engine_run_result r = engine_run({dir}, 60000, {"SDL_VIDEODRIVER=offscreen"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    png_image shot;
    ASSERT_TRUE(shot.load(dir + "/shot.png")) << r.out << r.err;
    // The panel (540, 260, 200 x 200) at its middle, and the default background beside it.
    uint32_t got = shot.at(640, 360);
    int cr = got >> 24, cg = (got >> 16) & 255, cb = (got >> 8) & 255;
    EXPECT_TRUE(std::abs(cr - 153) <= 2 && std::abs(cg - 178) <= 2 && std::abs(cb - 204) <= 2)
        << std::hex << got << "\n" << r.out;
    EXPECT_EQ(shot.at(100, 100), 0xE6E6E6FFu);
    engine_remove_tree(dir);
}
