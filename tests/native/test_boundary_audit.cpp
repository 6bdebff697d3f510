// Raises from game code that reach the host outside a Ruby frame, or a native halfway through
// its work: the host must report and clear them and keep its own state whole.
#include "scene_runtime_fixture.h"

#include "host/cvar.h"

#include <mruby/variable.h>

namespace {

class BoundaryAudit : public SceneRuntimeFixture {
protected:
    void TearDown() override
    {
        cvar_game_metadata_shaders = 0;
        SceneRuntimeFixture::TearDown();
    }
};

// The shader path is any value the game stored; the metadata lookup runs its eql? and hash on
// the simulation thread, below no Ruby frame.
TEST_F(BoundaryAudit, ShaderPathWhoseComparisonRaisesIsReportedAndThePassStillEnds)
{
    use_fake_context(1, 100);
    boot(R"RUBY(
class BadKey
  def hash; raise "bad hash"; end
  def eql? o; raise "bad eql"; end
  def == o; raise "bad =="; end
end
def tick args
  $loom.instance_variable_get(:@shader_metadata)["shaders/a.hlsl"] = { compilation_succeeded: true }
  args.outputs.instance_variable_set(:@shader, { path: BadKey.new })
  args.outputs.sprites << { x: 1, y: 1, w: 1, h: 1 }
end
)RUBY");
    steps(1);
    cvar_game_metadata_shaders = 1;
    for (int round = 0; round < 2; round++) {
        DecodedScene d = tick_scene();
        ASSERT_EQ(d.result.status, SCENE_READ_END) << logs();
        auto shaders = d.with_layout(SCENE_TAG_SHADER);
        ASSERT_FALSE(shaders.empty()) << logs();
        EXPECT_EQ(shaders.back().i("compilation_succeeded"), 0);
        EXPECT_EQ(current_game.mrb->exc, nullptr);
        std::string text = logs();
        EXPECT_NE(text.find("looking up the shader metadata"), std::string::npos) << text;
    }
}

// A cvar registered by the game is complete before the game's mirror of it is written, so a
// mirror that raises (here a frozen $cvars) leaves no stale pending value behind.
TEST_F(BoundaryAudit, CvarRegisteredFromGameIsCompleteWhenTheMirrorRaises)
{
    boot(R"RUBY(
def tick args
end
)RUBY");
    ASSERT_TRUE(cvar_set("audit.pending", "7"));
    mrb_state *mrb = current_game.mrb;
    mrb_load_string(mrb, R"RUBY(
$cvars.freeze
$audit_error = begin
  FFI::Misc.new.cvar_register("audit.pending", "audit", "int", "3")
  nil
rescue => e
  e.class.name
end
)RUBY");
    ASSERT_EQ(mrb->exc, nullptr);
    mrb_value err = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$audit_error"));
    EXPECT_TRUE(mrb_string_p(err));
    cvar *c = cvar_find("audit.pending");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(*(int32_t *)c->storage, 7);
    // The pending value was consumed: a second registration under the name starts from its default.
    cvar_set_register_hook(nullptr, nullptr);
    ASSERT_TRUE(cvar_register("audit.pending", CVAR_TYPE_INT, "again", nullptr, "3"));
    EXPECT_EQ(*(int32_t *)cvar_find("audit.pending")->storage, 3);
}

}  // namespace
