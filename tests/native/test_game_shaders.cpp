// Game shaders drawn headless on SDL's "opengl" renderer (the offscreen video driver: EGL on
// Mesa) and read back at chosen pixels. The GLSL fixtures are what the runtime's translation
// produces: inputs qm_color and qm_uv, samplers and the uniform block bound by number.
#include "test_render_support.h"

#include "render/game_shaders.h"

using namespace render_test;

namespace {

const uint32_t RED = 0xFF0000FF, BLUE = 0x0000FFFF, CYAN = 0x00FFFFFF, YELLOW = 0xFFFF00FF, GREY = 0x282828FF;

const char *const INVERT_GLSL = R"(#version 330
#extension GL_ARB_shading_language_420pack : require
layout(binding = 0) uniform sampler2D scene;
in vec4 qm_color;
in vec2 qm_uv;
layout(location = 0) out vec4 frag;
void main() {
    vec4 c = texture(scene, qm_uv) * qm_color;
    frag = vec4(1.0 - c.rgb, c.a);
}
)";

// Three named textures and five floats: the colour is the first three uniforms times the third
// named texture.
const char *const UNIFORMS_GLSL = R"(#version 330
#extension GL_ARB_shading_language_420pack : require
layout(binding = 0, std140) uniform Context { float r; float g; float b; float unused1; float unused2; } ctx;
layout(binding = 0) uniform sampler2D drawn;
layout(binding = 3) uniform sampler2D third;
in vec4 qm_color;
in vec2 qm_uv;
layout(location = 0) out vec4 frag;
void main() {
    frag = vec4(ctx.r, ctx.g, ctx.b, 1.0) * texture(third, qm_uv) + 0.0 * texture(drawn, qm_uv);
}
)";

// The drawn texture as it is; a second texture is declared and read, but adds nothing.
const char *const SECOND_TEXTURE_GLSL = R"(#version 330
#extension GL_ARB_shading_language_420pack : require
layout(binding = 0) uniform sampler2D drawn;
layout(binding = 1) uniform sampler2D second;
in vec4 qm_color;
in vec2 qm_uv;
layout(location = 0) out vec4 frag;
void main() {
    frag = texture(drawn, qm_uv) * qm_color + vec4(0.0, 0.0, 0.0, 0.001) * texture(second, qm_uv);
}
)";

int32_t float_bits(float f)
{
    int32_t i;
    SDL_memcpy(&i, &f, 4);
    return i;
}

class GameShaders : public RenderFixture {
protected:
    const char *driver = "offscreen";

    void configure() override
    {
        RenderFixture::configure();
        cvar_force_set("game_metadata.shaders", "true");
    }

    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", driver, 1);
        RenderFixture::SetUp();
        if (HasFatalFailure()) return;
        draw_shader_init(ctx);
        write_text("shaders/invert.glsl", INVERT_GLSL);
        write_text("shaders/uniforms.glsl", UNIFORMS_GLSL);
        write_text("shaders/second.glsl", SECOND_TEXTURE_GLSL);
    }

    void TearDown() override
    {
        draw_shader_quit();
        RenderFixture::TearDown();
    }

    void write_text(const std::string &rel, const std::string &text)
    {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        std::ofstream(path(rel)) << text;
    }

    // A shader record as the scene builder packs it.
    static void shader(Scene &s, const char *target, const char *spv, int stamp, std::vector<const char *> textures = {},
                       std::vector<float> floats = {}, bool enabled = true)
    {
        s.rec(SCENE_TAG_SHADER, {{"target", V(target)},
                                 {"shaders_disabled", enabled ? 0 : 1},
                                 {"shader_disabled", enabled ? 0 : 1},
                                 {"compilation_succeeded", enabled ? 1 : 0},
                                 {"compiled_at", enabled ? stamp : -1},
                                 {"spv_path", enabled ? spv : ""},
                                 {"texture_count", enabled ? (int)textures.size() : 0},
                                 {"uniform_count", enabled ? (int)floats.size() : 0}});
        if (!enabled) return;
        for (const char *t : textures) s.rec(SCENE_LAYOUT_SHADER_TEXTURE, {{"name", V(t)}});
        for (float f : floats) s.rec(SCENE_LAYOUT_SHADER_UNIFORM, {{"type", 1}, {"value", float_bits(f)}});
    }

    // Red over the top half and blue over the bottom half of a w x h pass.
    static void red_over_blue(Scene &s, int w, int h)
    {
        s.solid(0, h / 2, w, h - h / 2, 255, 0, 0);
        s.solid(0, 0, w, h / 2, 0, 0, 255);
    }

    // A 40x40 render target "rt" of red over blue with the shader, then the top-level pass
    // begun (the caller adds its sprites and ends it).
    static void shaded_target(Scene &s, const char *spv, int stamp, std::vector<const char *> textures = {})
    {
        s.passes(2).pass("rt", 40, 40, 0, 0, 0);
        red_over_blue(s, 40, 40);
        shader(s, "rt", spv, stamp, textures);
        s.end_pass();
        s.pass(nullptr, 160, 90, 40, 40, 40);
    }

    static void rt_sprite(Scene &s, int x, int y, int size, Fields extra = {})
    {
        Fields f = {{"x", x}, {"y", y}, {"w", size}, {"h", size}, {"path", "rt"}};
        f.insert(f.end(), extra.begin(), extra.end());
        s.rec(SCENE_TAG_SPRITE, f);
    }

    // One top-level pass of red over blue ending with a shader record for "".
    void draw_shaded_window(const char *spv, int stamp, bool enabled = true)
    {
        Scene s;
        s.passes(1).pass(nullptr, 160, 90, 40, 40, 40);
        red_over_blue(s, 160, 90);
        shader(s, "", spv, stamp, {}, {}, enabled);
        s.end_pass();
        draw(s);
    }

    uint32_t at(int x, int y) { return pixel(x, 89 - y); }
};

}  // namespace

TEST_F(GameShaders, InvertingTheWindowTurnsRedAndBlueIntoCyanAndYellow)
{
    SDL_RendererInfo info;
    ASSERT_EQ(SDL_GetRendererInfo(ctx->renderer, &info), 0);
    ASSERT_STREQ(info.name, "opengl");
    draw_shaded_window("shaders/invert.spv", 1);
    EXPECT_EQ(at(80, 80), CYAN);    // the red top half, inverted, still on top
    EXPECT_EQ(at(80, 10), YELLOW);
    EXPECT_EQ(at(2, 88), CYAN);
    EXPECT_EQ(at(157, 1), YELLOW);
    EXPECT_EQ(count_containing(drain_log(), "Unable to create shader"), 0);

    // SDL's own drawing goes on unharmed after a shaded draw.
    draw_shaded_window("shaders/invert.spv", 1, false);
    EXPECT_EQ(at(80, 80), RED);
    EXPECT_EQ(at(80, 10), BLUE);
}

TEST_F(GameShaders, RenderTargetDrawnAsASpriteGoesThroughItsShader)
{
    Scene s;
    shaded_target(s, "shaders/invert.spv", 7);
    rt_sprite(s, 10, 10, 40);
    rt_sprite(s, 100, 10, 40, {{"flip_vertically", 1}});
    s.end_pass();
    draw(s);
    EXPECT_EQ(at(30, 40), CYAN);
    EXPECT_EQ(at(30, 20), YELLOW);
    EXPECT_EQ(at(120, 40), YELLOW);   // flipped: blue (now yellow) on top
    EXPECT_EQ(at(120, 20), CYAN);
    EXPECT_EQ(at(70, 30), GREY);      // nothing drawn around the sprites
    shader_info info;
    ASSERT_TRUE(draw_shader_info("rt", &info));
    EXPECT_TRUE(info.built);
    EXPECT_FALSE(draw_shader_info("", &info));
}

// The frame on which a shader's second texture is first loaded (a PNG not drawn before, and
// again after the texture cache let it go): loading it must not replace the sprite's own
// texture, which would show the PNG (green) where the render target (red over blue) belongs.
TEST_F(GameShaders, ASecondTextureLoadedOnTheFrameLeavesTheDrawnTextureInPlace)
{
    std::vector<uint8_t> green(8 * 8 * 4, 0);
    for (size_t i = 0; i < green.size(); i += 4) green[i + 1] = green[i + 3] = 255;
    write_png(path("sprites/green.png"), green, 8, 8);
    for (bool unloaded_first : {false, true}) {
        SCOPED_TRACE(unloaded_first ? "after an unload" : "first load");
        const char *png = "sprites/green.png";
        Scene s;
        if (unloaded_first) s.rec(SCENE_TAG_UNLOAD_SPRITE, {{"path", png}});
        shaded_target(s, "shaders/second.spv", 3, {png});
        rt_sprite(s, 10, 10, 40);
        s.end_pass();
        draw(s);
        EXPECT_EQ(at(30, 40), RED);
        EXPECT_EQ(at(30, 20), BLUE);
    }
}

// Shaded copies are drawn together, but never out of order with what is drawn between them,
// and each keeps its own colour, flip and place.
TEST_F(GameShaders, ShadedCopiesKeepTheirOrderColourAndPlaceAmongOtherDrawing)
{
    Scene s;
    shaded_target(s, "shaders/invert.spv", 7);
    rt_sprite(s, 10, 10, 40);
    s.solid(20, 30, 10, 30, 0, 255, 0);   // over the first copy
    rt_sprite(s, 25, 40, 20, {{"flip_vertically", 1}});
    rt_sprite(s, 100, 10, 40, {{"r", 0}});
    s.end_pass();
    draw(s);
    EXPECT_EQ(at(12, 45), CYAN);               // first copy, top half (red inverted)
    EXPECT_EQ(at(12, 15), YELLOW);
    EXPECT_EQ(at(22, 32), 0x00FF00FF);        // the solid, over the first copy
    EXPECT_EQ(at(27, 55), YELLOW);            // the second copy, flipped, over the solid
    EXPECT_EQ(at(27, 45), CYAN);
    EXPECT_EQ(at(120, 40), 0xFFFFFFFF);       // red modulated to 0 before the inversion: white
    EXPECT_EQ(at(120, 20), YELLOW);
    EXPECT_EQ(at(70, 30), GREY);
}

TEST_F(GameShaders, ThreeTexturesGiveFourSamplersAndFiveFloatsA32ByteBuffer)
{
    std::vector<uint8_t> white(4 * 4 * 4, 255), black(4 * 4 * 4, 0);
    for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
    write_png(path("sprites/white.png"), white, 4, 4);
    write_png(path("sprites/black.png"), black, 4, 4);
    Scene s;
    s.passes(1).pass(nullptr, 160, 90, 40, 40, 40);
    red_over_blue(s, 160, 90);
    shader(s, "", "shaders/uniforms.spv", 3, {"sprites/black.png", "sprites/black.png", "sprites/white.png"},
           {0.0f, 1.0f, 0.5f, 9.0f, 9.0f});
    s.end_pass();
    draw(s);
    shader_info info;
    ASSERT_TRUE(draw_shader_info("", &info));
    EXPECT_TRUE(info.built);
    EXPECT_EQ(info.num_samplers, 4u);
    EXPECT_EQ(info.uniform_buffer_size, 32u);
    uint32_t got = at(80, 45);
    EXPECT_EQ(got >> 24, 0u);
    EXPECT_EQ((got >> 16) & 0xFF, 255u);
    EXPECT_NEAR((double)((got >> 8) & 0xFF), 128.0, 1.0);
}

TEST_F(GameShaders, SizesOfSamplersAndUniformBuffers)
{
    struct size_case {
        uint32_t count, samplers, bytes;
    } cases[] = {{0, 1, 0}, {1, 2, 16}, {3, 4, 16}, {4, 5, 16}, {5, 6, 32}, {8, 9, 32}, {9, 10, 48}};
    for (const size_case &c : cases) {
        EXPECT_EQ(shader_sampler_count(c.count), c.samplers) << c.count;
        EXPECT_EQ(shader_uniform_buffer_size(c.count), c.bytes) << c.count;
    }
}

// Records that cannot build: a clear message once, and the scene draws without the shader.
TEST_F(GameShaders, BrokenShadersAreReportedOnceAndTheSceneDrawsWithoutThem)
{
    write_text("shaders/broken.glsl", "#version 330\nvoid main() { this is not glsl }\n");
    struct broken_case {
        const char *spv, *message;
    } cases[] = {
        {"shaders/missing.spv", "Unable to create shader shaders/missing.spv: the GLSL file shaders/missing.glsl could not be read"},
        {"shaders/broken.spv", "Unable to create shader shaders/broken.spv: "},
        {"", "Unable to create shader : the record names no SPIR-V file"},
    };
    for (const broken_case &c : cases) {
        draw_shaded_window(c.spv, 2);
        draw_shaded_window(c.spv, 2);
        std::vector<std::string> log = drain_log();
        EXPECT_EQ(count_containing(log, c.message), 1) << c.spv;
        EXPECT_EQ(at(80, 80), RED) << c.spv;
        EXPECT_EQ(at(80, 10), BLUE) << c.spv;
    }
    // Too many textures for the renderer's texture units.
    Scene s;
    s.passes(1).pass(nullptr, 160, 90, 40, 40, 40);
    red_over_blue(s, 160, 90);
    shader(s, "", "shaders/invert.spv", 4, std::vector<const char *>(200, "sprites/none.png"));
    s.end_pass();
    draw(s);
    EXPECT_EQ(count_containing(drain_log(), "200 textures need 201 samplers"), 1);
    EXPECT_EQ(at(80, 80), RED);
    // An oversized uniform block.
    Scene u;
    u.passes(1).pass(nullptr, 160, 90, 40, 40, 40);
    red_over_blue(u, 160, 90);
    shader(u, "", "shaders/invert.spv", 5, {}, std::vector<float>(100000, 1.0f));
    u.end_pass();
    draw(u);
    EXPECT_EQ(count_containing(drain_log(), "100000 uniforms need 400000 bytes"), 1);
    EXPECT_EQ(at(80, 80), RED);
}

TEST_F(GameShaders, DisabledRecordsDropTheShaderAndANewStampRebuildsIt)
{
    draw_shaded_window("shaders/invert.spv", 1);
    EXPECT_EQ(at(80, 80), CYAN);
    draw_shaded_window("shaders/invert.spv", 1, false);
    shader_info info;
    EXPECT_FALSE(draw_shader_info("", &info));
    EXPECT_EQ(at(80, 80), RED);
    draw_shaded_window("shaders/invert.spv", 1);
    EXPECT_EQ(at(80, 80), CYAN);

    // A shader that failed keeps failing quietly until the runtime compiles it again.
    draw_shaded_window("shaders/later.spv", 5);
    EXPECT_EQ(at(80, 80), RED);
    write_text("shaders/later.glsl", INVERT_GLSL);
    draw_shaded_window("shaders/later.spv", 5);
    EXPECT_EQ(at(80, 80), RED);
    draw_shaded_window("shaders/later.spv", 6);
    EXPECT_EQ(at(80, 80), CYAN);
}

TEST_F(GameShaders, AResizeOrALostDeviceRebuildsEveryShader)
{
    draw_shaded_window("shaders/invert.spv", 1);
    shader_info info;
    ASSERT_TRUE(draw_shader_info("", &info));
    EXPECT_EQ(info.compiled_global_at, 1);
    SDL_SetWindowSize(ctx->window, 320, 180);
    draw_iteration(ctx);   // pumps the window events
    ASSERT_TRUE(draw_shader_info("", &info));
    EXPECT_EQ(info.compiled_global_at, -1);
    draw_shaded_window("shaders/invert.spv", 1);
    ASSERT_TRUE(draw_shader_info("", &info));
    EXPECT_EQ(info.compiled_global_at, 1);
    EXPECT_TRUE(info.built);
    EXPECT_EQ(pixel(160, 20), CYAN);
    EXPECT_EQ(pixel(160, 170), YELLOW);

    // A lost device: the programs went with it, nothing draws through them until rebuilt.
    SDL_Event reset;
    SDL_zero(reset);
    reset.type = SDL_RENDER_DEVICE_RESET;
    SDL_PushEvent(&reset);
    draw_iteration(ctx);
    ASSERT_TRUE(draw_shader_info("", &info));
    EXPECT_FALSE(info.built);
    EXPECT_EQ(info.compiled_global_at, -1);
    draw_shaded_window("shaders/invert.spv", 1);
    ASSERT_TRUE(draw_shader_info("", &info));
    EXPECT_TRUE(info.built);
    EXPECT_EQ(pixel(160, 20), CYAN);
}

class GameShadersSoftware : public GameShaders {
protected:
    void SetUp() override
    {
        driver = "dummy";
        GameShaders::SetUp();
    }
};

TEST_F(GameShadersSoftware, TheSoftwareRendererDrawsWithoutShadersAndSaysSoOnce)
{
    const char *said = "Custom shaders need SDL's \"opengl\" renderer; the software renderer draws every scene without them.";
    EXPECT_EQ(count_containing(drain_log(), said), 1);
    // A second boot says nothing more.
    EXPECT_FALSE(draw_shader_init(ctx));
    draw_shaded_window("shaders/invert.spv", 1);
    draw_shaded_window("shaders/invert.spv", 2);
    std::vector<std::string> log = drain_log();
    EXPECT_EQ(count_containing(log, said), 0);
    EXPECT_EQ(count_containing(log, "Unable to create shader"), 0);
    EXPECT_EQ(at(80, 80), RED);
    EXPECT_EQ(at(80, 10), BLUE);
}
