// The GL table and program builder the sprite batch and game shaders share, on SDL's "opengl"
// renderer (the offscreen video driver: EGL on Mesa).
#include "test_render_support.h"

#include "render/gl_api.h"

using namespace render_test;

namespace {

// Both attributes feed the output, so the linker keeps them active; one that nothing uses may be
// dropped, and its location would then read -1.
const char *const VERTEX =
    "#version 120\n"
    "attribute vec2 a_position;\n"
    "attribute vec4 a_color;\n"
    "varying vec4 v_color;\n"
    "void main() { gl_Position = vec4(a_position, 0.0, 1.0); v_color = a_color; }\n";
const char *const FRAGMENT =
    "#version 120\n"
    "varying vec4 v_color;\n"
    "void main() { gl_FragColor = v_color; }\n";
// Compiles, but reads a varying the vertex stage never writes: only linking fails.
const char *const FRAGMENT_UNLINKABLE =
    "#version 120\n"
    "varying vec4 v_missing;\n"
    "void main() { gl_FragColor = v_missing; }\n";
const char *const BROKEN = "#version 120\nvoid main() { this is not GLSL }\n";

class GlApi : public RenderFixture {
protected:
    void SetUp() override
    {
        // SDL picks its video driver when video starts, so this has to come before the base SetUp;
        // the final 1 replaces a value already in the environment.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        RenderFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the lines below would go on to use ctx.
        if (HasFatalFailure()) return;
        SDL_RendererInfo info;
        ASSERT_EQ(SDL_GetRendererInfo(ctx->renderer, &info), 0);
        ASSERT_STREQ(info.name, "opengl");
        ASSERT_TRUE(gl_api_load(GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS));
        SDL_RenderFlush(ctx->renderer);   // SDL's context is current
    }
};

}  // namespace

TEST_F(GlApi, AProgramLinksWithItsAttributesWhereTheyWereBound)
{
    // The numbers run against the declaration order and skip low values, so locations chosen by
    // the linker itself are unlikely to match them by luck.
    const gl_api_attrib attribs[] = {{5, "a_position"}, {3, "a_color"}};
    char why[64] = "untouched";
    GLuint program = gl_api_build_program(VERTEX, FRAGMENT, attribs, 2, why, sizeof why);
    ASSERT_NE(program, 0u);
    EXPECT_STREQ(why, "untouched");
    auto location = (GLint(APIENTRY *)(GLuint, const GLchar *))SDL_GL_GetProcAddress("glGetAttribLocation");
    ASSERT_TRUE(location);
    EXPECT_EQ(location(program, "a_position"), 5);
    EXPECT_EQ(location(program, "a_color"), 3);
    gl.DeleteProgram(program);
}

TEST_F(GlApi, AFailedStageOrLinkGivesNoProgramAndTheDriversLogOnlyWhenAskedFor)
{
    struct failure {
        const char *what, *vertex, *fragment;
    };
    // One step breaks per row while the other source is valid, so a failure points to that step.
    const failure cases[] = {
        {"vertex stage", BROKEN, FRAGMENT},
        {"fragment stage", VERTEX, BROKEN},
        {"link", VERTEX, FRAGMENT_UNLINKABLE},
    };
    const gl_api_attrib attribs[] = {{0, "a_position"}, {1, "a_color"}};
    for (const failure &c : cases) {
        char why[512] = "";
        EXPECT_EQ(gl_api_build_program(c.vertex, c.fragment, attribs, 2, why, sizeof why), 0u) << c.what;
        EXPECT_NE(std::string(why).find("error"), std::string::npos) << c.what << ": " << why;
        // The sprite batch asks for no log: nothing is written.
        char untouched[8] = "unused";
        // The size passed is 0 although the buffer holds 8 bytes, so a write made despite that
        // size shows up as changed text.
        EXPECT_EQ(gl_api_build_program(c.vertex, c.fragment, attribs, 2, untouched, 0), 0u) << c.what;
        EXPECT_STREQ(untouched, "unused") << c.what;
    }
}
