// Compiling game shaders in the real runtime with the real tools: glslangValidator and
// spirv-cross from PATH, run in the game folder; the errors a game developer sees.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "draw/shader_tools.h"
#include "host/metadata.h"
#include "runtime_fixture.h"

namespace {

// The inverting shader of the whole-engine fixture game.
std::string good_shader()
{
    return test_read_file(std::string(LOOM_TESTS_DIR) + "/games/shader_e2e/shaders/invert.hlsl");
}

// Texture coordinate declared first: the translation must still feed each input by meaning.
const char *const SWAPPED_INPUTS = R"(Texture2D u_texture : register(t0, space2);
SamplerState u_sampler : register(s0, space2);
struct Input {
    float2 uv : TEXCOORD0;
    float4 color : COLOR0;
};
float4 main(Input input) : SV_Target0 {
    return u_texture.Sample(u_sampler, input.uv) * input.color;
}
)";

const char *const NO_COLOR_SEMANTIC = R"(Texture2D u_texture : register(t0, space2);
SamplerState u_sampler : register(s0, space2);

struct Input {
    float4 color;
    float2 uv : TEXCOORD0;
};

float4 main(Input input) : SV_Target0 {
    return u_texture.Sample(u_sampler, input.uv) * input.color;
}
)";

const char *const WRONG_SPACE = R"(Texture2D u_texture : register(t0, space2);
SamplerState u_sampler : register(s0);
Texture2D u_noise : register(t1, space1);
struct Input {
    float4 color : COLOR0;
    float2 uv : TEXCOORD0;
};
float4 main(Input input) : SV_Target0 {
    return u_texture.Sample(u_sampler, input.uv) * u_noise.Sample(u_sampler, input.uv) * input.color;
}
)";

const char *const SYNTAX_ERROR = R"(struct Input {
    float4 color : COLOR0;
    float2 uv : TEXCOORD0;
};
float4 main(Input input) : SV_Target0 {
    return undeclared_value * input.color;
}
)";

const char *const BIG_UNIFORM_BLOCK = R"(cbuffer Context : register(b0, space3) {
    float4 values[1100];
};
struct Input {
    float4 color : COLOR0;
    float2 uv : TEXCOORD0;
};
float4 main(Input input) : SV_Target0 {
    return values[(int)(input.uv.x * 1000.0)] * input.color;
}
)";

// Seventeen textures: one more than the renderer can bind.
std::string many_textures(int n)
{
    std::string s = "SamplerState u_sampler : register(s0, space2);\n";
    for (int i = 0; i < n; i++) s += "Texture2D t" + std::to_string(i) + " : register(t" + std::to_string(i) + ", space2);\n";
    s += "struct Input { float4 color : COLOR0; float2 uv : TEXCOORD0; };\n"
         "float4 main(Input input) : SV_Target0 {\n    float4 sum = input.color;\n";
    for (int i = 0; i < n; i++) s += "    sum += t" + std::to_string(i) + ".Sample(u_sampler, input.uv);\n";
    return s + "    return sum;\n}\n";
}

class ShaderCompile : public RuntimeFixture {
protected:
    std::string saved_path;

    void SetUp() override
    {
        RuntimeFixture::SetUp();
        const char *p = getenv("PATH");
        saved_path = p ? p : "";
        shadertools_timeout_ms = 20000;
        ASSERT_TRUE(register_metadata_cvars());
        cvar_force_set("game_metadata.shaders", "true");
    }

    void TearDown() override
    {
        setenv("PATH", saved_path.c_str(), 1);
        shadertools_timeout_ms = 20000;
        RuntimeFixture::TearDown();
    }

    void start()
    {
        boot("def tick args\nend\n");
    }

    // "RuntimeError: " and the message compile_shader raised, or "nil" when it compiled.
    std::string compile(const std::string &path) { return eval("$loom.compile_shader " + quoted(path)); }

    std::string metadata(const std::string &path, const char *key)
    {
        return eval("($loom.shader_metadata[" + quoted(path) + "] || {})[:" + key + "]");
    }

    static std::string quoted(const std::string &s)
    {
        std::string q = "'";
        for (char c : s) {
            if (c == '\'' || c == '\\') q += '\\';
            q += c;
        }
        return q + "'";
    }
};

TEST_F(ShaderCompile, GoodShaderGivesSpirvAndGlslAndIsMarkedCompiled)
{
    write("shaders/invert.hlsl", good_shader());
    start();
    EXPECT_EQ(compile("shaders/invert.hlsl"), "nil");
    EXPECT_EQ(metadata("shaders/invert.hlsl", "compilation_succeeded"), "true");
    EXPECT_EQ(metadata("shaders/invert.hlsl", "spv_path"), "\"shaders/invert.spv\"");
    EXPECT_EQ(metadata("shaders/invert.hlsl", "dxil_path"), "nil");
    EXPECT_EQ(metadata("shaders/invert.hlsl", "msl_path"), "nil");
    EXPECT_EQ(metadata("shaders/invert.hlsl", "compiled_global_at"), eval("Kernel.global_tick_count"));
    ASSERT_TRUE(exists("shaders/invert.spv"));
    std::string glsl = read("shaders/invert.glsl");
    EXPECT_NE(glsl.find("#version 330"), std::string::npos) << glsl;
    EXPECT_NE(glsl.find("in vec4 qm_color;"), std::string::npos) << glsl;
    EXPECT_NE(glsl.find("in vec2 qm_uv;"), std::string::npos) << glsl;

    // Inputs are matched by their semantic, not by where they are declared.
    write("shaders/swapped.hlsl", SWAPPED_INPUTS);
    EXPECT_EQ(compile("shaders/swapped.hlsl"), "nil");
    glsl = read("shaders/swapped.glsl");
    EXPECT_NE(glsl.find("in vec4 qm_color;"), std::string::npos) << glsl;
    EXPECT_NE(glsl.find("in vec2 qm_uv;"), std::string::npos) << glsl;
}

TEST_F(ShaderCompile, RequiringAShaderCompilesItOnce)
{
    write("shaders/invert.hlsl", good_shader());
    start();
    EXPECT_EQ(eval("require 'shaders/invert.hlsl'; $loom.shader_metadata['shaders/invert.hlsl'][:compilation_succeeded]"),
              "true");
    EXPECT_EQ(eval("$loom.shader_metadata['shaders/invert.hlsl'][:compiled_global_at] = 99; "
                   "require 'shaders/invert.hlsl'; $loom.shader_metadata['shaders/invert.hlsl'][:compiled_global_at]"),
              "99");
}

// The errors a developer meets, each with the shader's path; the shader stays uncompiled.
TEST_F(ShaderCompile, ErrorsNameTheShaderAndLeaveItUncompiled)
{
    write("shaders/nocolor.hlsl", NO_COLOR_SEMANTIC);
    write("shaders/space.hlsl", WRONG_SPACE);
    write("shaders/syntax.hlsl", SYNTAX_ERROR);
    write("shaders/block.hlsl", BIG_UNIFORM_BLOCK);
    write("shaders/many.hlsl", many_textures(17));
    write("shaders/sixteen.hlsl", many_textures(16));
    start();
    struct error_case {
        const char *path;
        std::vector<std::string> pieces;
    } cases[] = {
        {"shaders/nocolor.hlsl",
         {"* ERROR - Failed to compile =shaders/nocolor.hlsl=. COLOR0 and TEXCOORD0 must both be declared within Input.\n"
          "** Example declaration of Input:\n",
          "float4 color : COLOR0;\n    float2 uv : TEXCOORD0;", "shaders/nocolor.hlsl:4", "location 0 has no semantic"}},
        {"shaders/space.hlsl",
         {"* ERROR - Failed to compile =shaders/space.hlsl=.\n\nEvery texture and sampler must be declared with space2.\n\n",
          "- u_noise (texture2D) is declared with space1 instead of space2",
          "- u_sampler (sampler) is declared with space0 instead of space2",
          "** HOW TO FIX - add space2 to every texture and sampler register declaration:\n\n#+begin_src hlsl\n",
          "Texture2D u_noise : register(t1, space2);", "SamplerState u_sampler : register(s0, space2);", "\n#+end_src\n"}},
        {"shaders/syntax.hlsl",
         {"\n* ERROR: glslangValidator execution failed for shaders/syntax.hlsl SPIRV.\n\n", "shaders/syntax.hlsl:6",
          "undeclared_value"}},
        {"shaders/block.hlsl", {"The uniform block Context is 17600 bytes; at most 16384 bytes are supported."}},
        {"shaders/many.hlsl", {"It declares 17 textures; at most 16 are supported"}},
        {"../outside.hlsl", {"A shader must be an .hlsl file inside the game folder"}},
        {"/tmp/outside.hlsl", {"A shader must be an .hlsl file inside the game folder"}},
        {"shaders/./invert.hlsl", {"A shader must be an .hlsl file inside the game folder"}},
        {"shaders/invert.rb", {"A shader must be an .hlsl file inside the game folder"}},
    };
    for (const error_case &c : cases) {
        std::string message = compile(c.path);
        for (const std::string &piece : c.pieces)
            EXPECT_NE(message.find(piece), std::string::npos) << c.path << " lacks: " << piece << "\n" << message;
        EXPECT_EQ(metadata(c.path, "compilation_succeeded"), "false") << c.path;
    }
    EXPECT_EQ(compile("shaders/sixteen.hlsl"), "nil");
}

// Tools run from an argument list: a name full of shell syntax stays a file name.
TEST_F(ShaderCompile, NoShellIsInvolved)
{
    start();
    std::string message = compile("shaders/x;touch pwned;$(touch pwned2).hlsl");
    EXPECT_NE(message.find("glslangValidator execution failed"), std::string::npos) << message;
    EXPECT_FALSE(exists("pwned"));
    EXPECT_FALSE(exists("shaders/pwned"));
    EXPECT_FALSE(exists("pwned2"));
}

TEST_F(ShaderCompile, MissingOrHangingToolsGiveClearErrors)
{
    write("shaders/invert.hlsl", good_shader());
    write("hang_bin/glslangValidator", "#!/bin/sh\necho started\nsleep 30 &\nsleep 30\n");
    start();
    std::string empty_dir = path("empty_bin");
    ASSERT_EQ(mkdir(empty_dir.c_str(), 0755), 0);
    setenv("PATH", empty_dir.c_str(), 1);
    std::string message = compile("shaders/invert.hlsl");
    EXPECT_NE(message.find("* ERROR: Unable to run glslangValidator: it was not found on PATH."), std::string::npos)
        << message;
    EXPECT_NE(message.find("glslang-tools"), std::string::npos) << message;

    // A tool that never finishes is stopped at the time limit, with its children.
    std::string hang_dir = path("hang_bin");
    ASSERT_EQ(chmod((hang_dir + "/glslangValidator").c_str(), 0755), 0);
    setenv("PATH", (hang_dir + ":/usr/bin:/bin").c_str(), 1);
    shadertools_timeout_ms = 300;
    auto t0 = std::chrono::steady_clock::now();
    message = compile("shaders/invert.hlsl");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(seconds, 10.0);
    EXPECT_NE(message.find("it did not finish in time and was stopped"), std::string::npos) << message;
    EXPECT_NE(message.find("started"), std::string::npos) << message;
    EXPECT_EQ(metadata("shaders/invert.hlsl", "compilation_succeeded"), "false");
}

// ---- the SPIR-V input scan ------------------------------------------------------------------

struct spirv_builder {
    std::vector<uint32_t> words = {0x07230203, 0x00010000, 0, 100, 0};
    void op(uint32_t code, std::vector<uint32_t> operands)
    {
        words.push_back(code | (uint32_t)(operands.size() + 1) << 16);
        words.insert(words.end(), operands.begin(), operands.end());
    }
    static std::vector<uint32_t> text(const char *s)
    {
        std::vector<uint32_t> out;
        size_t n = strlen(s) + 1;
        for (size_t i = 0; i < n; i += 4) {
            uint32_t w = 0;
            for (size_t b = 0; b < 4 && i + b < n; b++) w |= (uint32_t)(uint8_t)s[i + b] << (8 * b);
            out.push_back(w);
        }
        return out;
    }
    void semantic(uint32_t id, const char *s)
    {
        std::vector<uint32_t> operands = {id, 5635};
        for (uint32_t w : text(s)) operands.push_back(w);
        op(5632, operands);
    }
};

TEST(ShaderToolsSpirv, InputsInDeclarationOrderWithoutBuiltins)
{
    spirv_builder b;
    b.op(71, {10, 30, 1});        // %10 Location 1
    b.semantic(10, "TEXCOORD0");
    b.op(71, {11, 11, 15});       // %11 BuiltIn FragCoord
    b.semantic(11, "SV_POSITION");
    b.op(71, {12, 30, 0});        // %12 Location 0, no semantic
    b.op(59, {5, 10, 1});         // Input variables %10, %11, %12 and an Output %13
    b.op(59, {6, 11, 1});
    b.op(59, {5, 12, 1});
    b.op(59, {5, 13, 3});
    shadertools_input in[4];
    ASSERT_EQ(shadertools_spirv_inputs(b.words.data(), b.words.size(), in, 4), 2);
    EXPECT_EQ(in[0].location, 1);
    EXPECT_STREQ(in[0].semantic, "TEXCOORD0");
    EXPECT_EQ(in[1].location, 0);
    EXPECT_STREQ(in[1].semantic, "");

    // Not SPIR-V, an instruction running past the end, an id beyond the bound.
    std::vector<uint32_t> not_spirv = {1, 2, 3, 4, 5};
    EXPECT_EQ(shadertools_spirv_inputs(not_spirv.data(), not_spirv.size(), in, 4), -1);
    std::vector<uint32_t> cut = b.words;
    cut.push_back(59 | 9u << 16);
    EXPECT_EQ(shadertools_spirv_inputs(cut.data(), cut.size(), in, 4), -1);
    spirv_builder far;
    far.op(59, {5, 5000, 1});
    EXPECT_EQ(shadertools_spirv_inputs(far.words.data(), far.words.size(), in, 4), 0);
}

}  // namespace
