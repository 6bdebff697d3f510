// The end-of-pass shader record packed from real Ruby values and decoded with the engine's
// reader: the enabled form with its conversions, and every way to the disabled form.
#include "scene_runtime_fixture.h"

#include "draw/shader_record.h"

namespace {

class ShaderRecord : public SceneRuntimeFixture {
protected:
    // Packs one record from Ruby expressions, inside a window pass, and decodes it.
    DecodedScene pack(const char *target, const char *shaders_disabled, const char *shader_disabled,
                      const char *metadata, const char *shader)
    {
        mrb_state *mrb = current_game.mrb;
        int arena = mrb_gc_arena_save(mrb);
        mrb_value v[5];
        const char *code[5] = {target, shaders_disabled, shader_disabled, metadata, shader};
        for (int k = 0; k < 5; k++) v[k] = mrb_load_string(mrb, code[k]);
        ThreadStream *s = scene_stream_new();
        scene_open_test_pass(s);
        threadstream_pack_shader(s, mrb, v[0], v[1], v[2], v[3], v[4]);
        scene_close_test_pass(s);
        mrb_gc_arena_restore(mrb, arena);
        DecodedScene d = decode_stream(s);
        threadstream_free(s);
        return d;
    }
};

const char *const COMPLETE = "{ compilation_succeeded: true, compiled_global_at: 42, spv_path: 's.spv', msl_path: nil }";

}  // namespace

TEST_F(ShaderRecord, EnabledFormCarriesPathsTexturesAndConvertedUniforms)
{
    boot("def tick args; end\n");
    DecodedScene d = pack(":rt", "false", "nil", COMPLETE,
                          "{ path: 'x.hlsl', textures: [:a, 'b', 3],"
                          "  uniforms: [{ type: :float, value: 1 }, { type: :int, value: 2.7 }, 5, { type: :float, value: 0.5 },"
                          "             { type: :int, value: -2.7 }, { type: :float, value: 'x' }] }");
    ASSERT_EQ(d.result.status, SCENE_READ_END);
    auto recs = d.with_layout(SCENE_TAG_SHADER);
    ASSERT_EQ(recs.size(), 1u);
    const DecodedRecord &r = recs[0];
    EXPECT_EQ(r.s("target"), "rt");
    EXPECT_EQ(r.i("shaders_disabled"), 0);
    EXPECT_EQ(r.i("shader_disabled"), 0);
    EXPECT_EQ(r.i("compilation_succeeded"), 1);
    EXPECT_EQ(r.i("compiled_at"), 42);
    EXPECT_EQ(r.s("dxil_path"), "");   // missing from the metadata
    EXPECT_EQ(r.s("msl_path"), "");    // nil
    EXPECT_EQ(r.s("spv_path"), "s.spv");
    EXPECT_EQ(r.i("texture_count"), 3);
    EXPECT_EQ(r.i("uniform_count"), 6);
    auto textures = d.with_layout(SCENE_LAYOUT_SHADER_TEXTURE);
    ASSERT_EQ(textures.size(), 3u);
    EXPECT_EQ(textures[0].s("name"), "a");
    EXPECT_EQ(textures[1].s("name"), "b");
    EXPECT_EQ(textures[2].s("name"), "");
    auto uniforms = d.with_layout(SCENE_LAYOUT_SHADER_UNIFORM);
    ASSERT_EQ(uniforms.size(), 6u);
    struct uniform_case {
        int32_t type;
        float f;
        int32_t i;
    } want[] = {{1, 1.0f, 0}, {0, 0, 2}, {0, 0, 0}, {1, 0.5f, 0}, {0, 0, -2}, {1, 0.0f, 0}};
    for (size_t k = 0; k < 6; k++) {
        EXPECT_EQ(uniforms[k].i("type"), want[k].type) << k;
        if (want[k].type == 1) EXPECT_EQ(uniforms[k].f("value"), want[k].f) << k;
        else EXPECT_EQ(uniforms[k].i("value"), want[k].i) << k;
    }
}

TEST_F(ShaderRecord, EveryWayToTheDisabledForm)
{
    boot("def tick args; end\n");
    struct disabled_case {
        const char *what, *target, *shaders_disabled, *shader_disabled, *metadata, *shader, *want_target;
    } cases[] = {
        {"no shader Hash", "nil", "false", "true", "nil", "nil", ""},
        {"shaders disabled", "'rt'", "true", "false", COMPLETE, "{ path: 'x.hlsl' }", "rt"},
        {"pass shader disabled", "'rt'", "false", "true", COMPLETE, "{ path: 'x.hlsl' }", "rt"},
        {"not compiled", "nil", "false", "false", "{ compilation_succeeded: false, spv_path: 's.spv' }",
         "{ path: 'x.hlsl', textures: ['a'] }", ""},
        {"no metadata", "42", "nil", "nil", "nil", "{ path: 'x.hlsl' }", ""},
    };
    for (const disabled_case &c : cases) {
        DecodedScene d = pack(c.target, c.shaders_disabled, c.shader_disabled, c.metadata, c.shader);
        ASSERT_EQ(d.result.status, SCENE_READ_END) << c.what;
        auto recs = d.with_layout(SCENE_TAG_SHADER);
        ASSERT_EQ(recs.size(), 1u) << c.what;
        const DecodedRecord &r = recs[0];
        EXPECT_EQ(r.s("target"), c.want_target) << c.what;
        EXPECT_EQ(r.i("shaders_disabled"), 1) << c.what;
        EXPECT_EQ(r.i("shader_disabled"), 1) << c.what;
        EXPECT_EQ(r.i("compilation_succeeded"), 0) << c.what;
        EXPECT_EQ(r.i("compiled_at"), -1) << c.what;
        EXPECT_EQ(r.s("spv_path") + r.s("msl_path") + r.s("dxil_path"), "") << c.what;
        EXPECT_EQ(r.i("texture_count") + r.i("uniform_count"), 0) << c.what;
        EXPECT_TRUE(d.with_layout(SCENE_LAYOUT_SHADER_TEXTURE).empty()) << c.what;
    }
}
