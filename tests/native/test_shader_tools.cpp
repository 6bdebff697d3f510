// Compiling game shaders in the real runtime with the real tools: glslangValidator and
// spirv-cross from PATH, run in the game folder; the errors a game developer sees.
#include <gtest/gtest.h>

#include <SDL.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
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

// Constants beyond register(b0) would read zeros: the renderer fills one buffer.
const char *const SECOND_CBUFFER = R"(cbuffer First : register(b0, space3) { float a; };
cbuffer Second : register(b1, space3) { float b; };
struct Input {
    float4 color : COLOR0;
    float2 uv : TEXCOORD0;
};
float4 main(Input input) : SV_Target0 {
    return input.color * a * b;
}
)";

// glslangValidator only warns "Entry point not found" for these, and exits 0.
const char *const NO_MAIN = R"(struct Input {
    float4 color : COLOR0;
    float2 uv : TEXCOORD0;
};
float4 shade(Input input) : SV_Target0 {
    return input.color;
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

    static int count_of(const std::string &text, const std::string &piece)
    {
        int n = 0;
        for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
        return n;
    }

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
    // Compiled during boot (global tick -1): the stamp is 0, as -1 tells the renderer to rebuild.
    EXPECT_EQ(eval("Kernel.global_tick_count"), "-1");
    EXPECT_EQ(metadata("shaders/invert.hlsl", "compiled_global_at"), "0");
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
    write("shaders/empty.hlsl", "");
    write("shaders/nomain.hlsl", NO_MAIN);
    write("shaders/second.hlsl", SECOND_CBUFFER);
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
        {"shaders/empty.hlsl", {"* ERROR - Failed to compile =shaders/empty.hlsl=. It has no entry point", "float4 main(Input input)"}},
        {"shaders/nomain.hlsl", {"* ERROR - Failed to compile =shaders/nomain.hlsl=. It has no entry point", "Entry point not found"}},
        {"shaders/second.hlsl",
         {"* ERROR - Failed to compile =shaders/second.hlsl=.", "The constant buffer Second is declared at register(b1)",
          "cbuffer Second : register(b0, space3)"}},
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
    // A refused shader leaves no compiled files behind, not even its compile's own.
    EXPECT_FALSE(exists("shaders/second.glsl"));
    for (const auto &entry : std::filesystem::directory_iterator(path("shaders")))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
}

// Tools run from an argument list: a name full of shell syntax stays a file name, and a name
// that begins with a dash is a file, not an option.
TEST_F(ShaderCompile, NoShellIsInvolvedAndNoNameIsAnOption)
{
    write("-o.hlsl", good_shader());
    write("--help.hlsl", good_shader());
    start();
    std::string message = compile("shaders/x;touch pwned;$(touch pwned2).hlsl");
    EXPECT_NE(message.find("glslangValidator execution failed"), std::string::npos) << message;
    EXPECT_FALSE(exists("pwned"));
    EXPECT_FALSE(exists("shaders/pwned"));
    EXPECT_FALSE(exists("pwned2"));
    for (const char *name : {"-o", "--help"}) {
        SCOPED_TRACE(name);
        std::string hlsl = std::string(name) + ".hlsl";
        EXPECT_EQ(compile(hlsl), "nil");
        EXPECT_EQ(metadata(hlsl, "compilation_succeeded"), "true");
        EXPECT_TRUE(exists(std::string(name) + ".spv"));
        EXPECT_NE(read(std::string(name) + ".glsl").find("#version 330"), std::string::npos);
    }
}

// Stand-ins for glslangValidator that misbehave, each run counted in "runs".
TEST_F(ShaderCompile, MissingHangingOrFloodingToolsGiveClearErrorsAndStopInTime)
{
    write("shaders/invert.hlsl", good_shader());
    start();
    std::string empty_dir = path("empty_bin");
    ASSERT_EQ(mkdir(empty_dir.c_str(), 0755), 0);
    setenv("PATH", empty_dir.c_str(), 1);
    std::string message = compile("shaders/invert.hlsl");
    EXPECT_NE(message.find("* ERROR: Unable to run glslangValidator: it was not found on PATH."), std::string::npos)
        << message;
    EXPECT_NE(message.find("glslang-tools"), std::string::npos) << message;

    struct tool_case {
        const char *what;
        const char *script;
        std::vector<std::string> pieces;
    } cases[] = {
        {"never finishes, its child holding the output", "echo started\nsleep 30 &\nsleep 30\n",
         {"it did not finish in time and was stopped", "started"}},
        {"closes its output and never exits", "echo $$ > tool.pid\necho closing\nexec >&- 2>&-\nexec sleep 30\n",
         {"it did not finish in time and was stopped", "closing"}},
        // Far more than is kept, yet little enough to be written within the time limit on a busy
        // machine (the sanitizer stage runs every test at once).
        {"writes without end", "head -c 8388608 /dev/zero | tr '\\0' x\nexit 3\n",
         {"* (output cut: only the first 65536 of its 8388608 bytes are shown)"}},
    };
    std::string bin = path("bad_bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    shadertools_timeout_ms = 1000;
    for (const tool_case &c : cases) {
        SCOPED_TRACE(c.what);
        write("bad_bin/glslangValidator", std::string("#!/bin/sh\necho run >> runs\n") + c.script);
        ASSERT_EQ(chmod((bin + "/glslangValidator").c_str(), 0755), 0);
        std::remove(path("runs").c_str());
        auto t0 = std::chrono::steady_clock::now();
        message = compile("shaders/invert.hlsl");
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(seconds, 5.0);
        for (const std::string &piece : c.pieces) EXPECT_NE(message.find(piece), std::string::npos) << message.substr(0, 400);
        EXPECT_LT(message.size(), 70000u);
        EXPECT_EQ(metadata("shaders/invert.hlsl", "compilation_succeeded"), "false");
        EXPECT_EQ(read("runs"), "run\n");
    }
    // The tool that closed its output was stopped, not left running.
    pid_t tool = (pid_t)atoi(read("tool.pid").c_str());
    ASSERT_GT(tool, 0);
    bool stopped = false;
    for (int i = 0; i < 100 && !stopped; i++, SDL_Delay(10)) stopped = kill(tool, 0) != 0;
    EXPECT_TRUE(stopped);
}

// A game requiring a good and a broken shader: each is compiled once, at its require; the
// unchanged files are never compiled again (nor does the good one's success reboot the game).
TEST_F(ShaderCompile, RequiredShadersAreCompiledOnceAndNotAgainUntilTheyChange)
{
    write("shaders/good.hlsl", good_shader());
    write("shaders/broken.hlsl", SYNTAX_ERROR);
    boot("require 'shaders/good.hlsl'\nrequire 'shaders/broken.hlsl'\ndef tick args\nend\n");
    steps(200);   // three polls
    for (int i = 0; i < 20 && eval("($loom.instance_variable_get(:@shader_jobs) || {}).empty?") != "true"; i++) {
        SDL_Delay(50);
        steps(1);
    }
    std::string log = logs();
    EXPECT_EQ(count_of(log, "Compiling shader shaders/good.hlsl"), 1) << log;
    EXPECT_EQ(count_of(log, "Compiling shader shaders/broken.hlsl"), 1) << log;
    EXPECT_EQ(count_of(log, "glslangValidator execution failed for shaders/broken.hlsl"), 1) << log;
    EXPECT_EQ(eval("$loom.instance_variable_get(:@reboot_requested)"), "nil");
    EXPECT_EQ(metadata("shaders/good.hlsl", "compilation_succeeded"), "true");
}

// Saves in the same second (same size, the time differing below a second) each reach the GPU.
TEST_F(ShaderCompile, EverySaveIsCompiledEvenWithinOneSecond)
{
    std::string text = good_shader();
    size_t at = text.find("1.0 - c.rgb");
    ASSERT_NE(at, std::string::npos);
    auto save = [&](const char *value, long nanoseconds) {
        std::string t = text;
        t.replace(at, 3, value);
        write("shaders/s.hlsl", t);
        struct timespec times[2] = {{1700000000, 0}, {1700000000, nanoseconds}};
        ASSERT_EQ(utimensat(AT_FDCWD, path("shaders/s.hlsl").c_str(), times, 0), 0);
    };
    save("1.00", 100);
    boot("require 'shaders/s.hlsl'\ndef tick args\nend\n");
    steps(2);
    auto compiled_after_poll = [&](const std::string &before) {
        steps(61);
        for (int i = 0; i < 100 && metadata("shaders/s.hlsl", "compiled_global_at") == before; i++) {
            SDL_Delay(20);
            steps(1);
        }
        return metadata("shaders/s.hlsl", "compiled_global_at");
    };
    save("0.50", 200000000);
    std::string first = compiled_after_poll("0");
    EXPECT_NE(first, "0");
    EXPECT_NE(read("shaders/s.glsl").find("0.5"), std::string::npos) << read("shaders/s.glsl");
    save("0.25", 700000000);
    std::string second = compiled_after_poll(first);
    EXPECT_NE(second, first);
    EXPECT_NE(read("shaders/s.glsl").find("0.25"), std::string::npos) << read("shaders/s.glsl");
}

// A hot reload's compile runs beside the simulation: steps go on at their pace, the shader in
// use stays until the compile is done, then the new one is swapped in.
TEST_F(ShaderCompile, AHotReloadCompilesOffTheSimulationThread)
{
    write("shaders/invert.hlsl", good_shader());
    boot("require 'shaders/invert.hlsl'\ndef tick args\nend\n");
    steps(2);   // main.rb loads in the first step after the clock started
    std::string bin = path("slow_bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    write("slow_bin/glslangValidator", "#!/bin/sh\nsleep 1\nexec /usr/bin/glslangValidator \"$@\"\n");
    ASSERT_EQ(chmod((bin + "/glslangValidator").c_str(), 0755), 0);
    setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    std::string swapped = good_shader();
    swapped.replace(swapped.find("1.0 - c.rgb"), 11, "c.bgr");
    write("shaders/invert.hlsl", swapped);
    touch_later("shaders/invert.hlsl", 5);
    steps(61);
    ASSERT_EQ(eval("$loom.instance_variable_get(:@shader_jobs).keys"), "[\"shaders/invert.hlsl\"]");
    double slowest = 0;
    int stepped = 0;
    auto t0 = std::chrono::steady_clock::now();
    while (metadata("shaders/invert.hlsl", "compiled_global_at") == "0" &&
           std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() < 10) {
        EXPECT_EQ(metadata("shaders/invert.hlsl", "compilation_succeeded"), "true");   // the old one, still in use
        auto s0 = std::chrono::steady_clock::now();
        steps(1);
        slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count());
        stepped++;
        SDL_Delay(5);
    }
    EXPECT_GT(stepped, 20) << "the simulation went on while the tools ran";
    EXPECT_LT(slowest, 0.25);
    EXPECT_NE(metadata("shaders/invert.hlsl", "compiled_global_at"), "0");
    EXPECT_NE(read("shaders/invert.glsl").find(".zyx"), std::string::npos) << read("shaders/invert.glsl");
}

// A shader whose hot reload does not compile is shown as a Ruby error is: the console opens
// with the compiler's file and line in the red strip; the fixed shader closes it again.
TEST_F(ShaderCompile, AFailedHotReloadOpensTheConsoleWithTheCompilersPlace)
{
    write("shaders/s.hlsl", good_shader());
    boot("require 'shaders/s.hlsl'\ndef tick args\nend\n");
    steps(2);
    auto reload = [&](const std::string &text, int later) {
        write("shaders/s.hlsl", text);
        touch_later("shaders/s.hlsl", later);
        steps(61);
        for (int i = 0; i < 200 && eval("($loom.instance_variable_get(:@shader_jobs) || {}).empty?") != "true"; i++) {
            SDL_Delay(20);
            steps(1);
        }
        steps(1);
    };
    reload(SYNTAX_ERROR, 5);
    EXPECT_EQ(eval("[$loom.console.visible?, $loom.console.show_reason]"), "[true, :shader_error]");
    std::string banner = eval("$loom.console.error_banner");
    EXPECT_NE(banner.find("glslangValidator execution failed for shaders/s.hlsl"), std::string::npos) << banner;
    EXPECT_NE(banner.find("\"shaders/s.hlsl:6: 'undeclared_value'"), std::string::npos) << banner;
    // The game goes on: a shader error does not pause it.
    EXPECT_EQ(eval("$loom.paused"), "false");
    steps(5);
    EXPECT_EQ(eval("$loom.console.visible?"), "true") << "the console stays open while the shader is broken";
    reload(good_shader(), 10);
    EXPECT_EQ(metadata("shaders/s.hlsl", "compilation_succeeded"), "true");
    EXPECT_EQ(eval("$loom.console.visible?"), "false");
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
