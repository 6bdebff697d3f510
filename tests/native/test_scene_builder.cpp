// The scene builder on the real runtime: a game ticks, the builder walks its passes, and the
// scene is decoded with the engine's reader.
#include "scene_runtime_fixture.h"

#include <mruby/array.h>
#include <mruby/error.h>
#include <cstring>

#include "draw/primitive_readers.h"

namespace {

// Small Ruby games run on the real runtime here, and the records their ticks pack are checked
// field by field. A test boots a script with boot_game, lets tick_scene run one tick and decode
// its scene, and usually narrows the result to the window pass with window_pass. One test instead
// calls two hash readers directly and compares their bytes. The tests share process-wide state
// (the cvar settings, current_game, the fake context, current_scene_stream), so what a test
// changes must be put back before the next one starts.
class SceneBuilder : public SceneRuntimeFixture {
protected:
    void TearDown() override
    {
        // These globals outlive the fixture object. Left set, a letterbox, shader or deployment
        // value would change the records that the next test counts.
        cvar_game_metadata_hd_letterbox = 0;
        cvar_game_metadata_shaders = 0;
        current_game.deployment = 0;
        SceneRuntimeFixture::TearDown();
    }

    render_context *use_context(int32_t global_tick, bool origin_center = false)
    {
        // The global tick matters to the letterbox test, which expects a different background at
        // tick 0 than at tick 5. The origin is bottom-left unless a test asks for the centre.
        use_fake_context(global_tick, 100)->origin_center = origin_center ? 1 : 0;
        return fake_ctx;
    }

    // Boots the game; the next accepted tick is the game's tick 0.
    void boot_game(const std::string &main_rb)
    {
        boot(main_rb);
        // This step is spent before any scene is inspected, so the first tick_scene call sees
        // tick_count 0. Tests that compare tick_count with 1 or 3 depend on that.
        steps(1);
    }

    // The records of the window pass (the last pass of the first block), without its header and end.
    std::vector<DecodedRecord> window_pass(const DecodedScene &d)
    {
        // Passes are numbered from 0 and the window pass comes last, so a pass_count of 2 gives
        // index 1.
        int32_t last = -1;
        for (const auto &r : d.records)
            if (r.layout_id == SCENE_TAG_PASSES) last = r.i("pass_count") - 1;
        std::vector<DecodedRecord> out;
        // Dropping the structural records lets size() count what the pass draws. A shader record
        // is not dropped, so tests that count primitives run with shaders off.
        for (const auto &r : d.records)
            if (r.pass_index == last && r.layout_id != SCENE_LAYOUT_PASS_HEADER && r.layout_id != SCENE_TAG_PASS_END &&
                r.layout_id != SCENE_TAG_PASSES)
                out.push_back(r);
        return out;
    }
};

TEST_F(SceneBuilder, HashSpritesLabelsAndLinesAreEncodedInCollectionOrder)
{
    boot_game(R"RUBY(
def tick args
  args.outputs.labels  << { x: 5, y: 6, text: "hi", font: nil }
  args.outputs.sprites << { x: 10, y: 20, w: 30, h: 40, path: "sprites/a.png", "x" => 99 }
  args.outputs.sprites << { x: 1, y: 2, x2: 3, y2: 4, x3: 5, y3: 6, source_x3: false }
  args.outputs.lines   << { x: 10, y: 20, w: 5, h: 0, a: 0 }
  args.outputs.lines   << { x: 10, y: 20, x2: 30 }
  args.outputs.sprites << { x: 0, y: 0, w: 1, h: 1, a: 0 }
end
)RUBY");
    DecodedScene d = tick_scene();
    ASSERT_EQ(d.result.status, SCENE_READ_END);
    auto pass = window_pass(d);
    // Six primitives are pushed and five come out: the last sprite has alpha 0 and is left out,
    // while the line with a: 0 stays.
    ASSERT_EQ(pass.size(), 5u) << logs();
    // Sprites come before labels, which come before lines, whatever order the game pushed them in.
    EXPECT_EQ(pass[0].layout_id, SCENE_TAG_SPRITE);
    EXPECT_EQ(pass[0].s("path"), "sprites/a.png");
    EXPECT_EQ(pass[0].f("x"), 10.0f);  // the String key "x" is ignored
    // The listed fields are the ones this check leaves out because the Hash sets them. The
    // remaining plain defaults, such as colour and alpha, must come through untouched.
    EXPECT_EQ(pass[0].differences_from_defaults({"path", "x", "y", "w", "h"}), "");
    EXPECT_EQ(pass[1].layout_id, SCENE_TAG_TRIANGLE);  // source_x3: false still makes a triangle
    EXPECT_EQ(pass[1].s("path"), "pixel");
    EXPECT_EQ(pass[2].layout_id, SCENE_TAG_LABEL);
    EXPECT_EQ(pass[2].s("text"), "hi");
    EXPECT_TRUE(pass[2].is_absent("font"));
    // Lines have no alpha gate; without y2 the end is x + w, y + h even when x2 is given.
    EXPECT_EQ(pass[3].layout_id, SCENE_TAG_LINE);
    // The first line gives w: 5 and h: 0, so it ends at 10 + 5 = 15 and 20 + 0 = 20.
    EXPECT_EQ(pass[3].f("x2"), 15.0f);
    EXPECT_EQ(pass[3].f("y2"), 20.0f);
    EXPECT_EQ(pass[3].i("a"), 0);
    // The second line has x2: 30 but no y2, w or h. The given x2 is passed over and the end falls
    // on the start, 10 and 20.
    EXPECT_EQ(pass[4].f("x2"), 10.0f);
    EXPECT_EQ(pass[4].f("y2"), 20.0f);
}

TEST_F(SceneBuilder, PassBlockHeaderCarriesBackgroundTargetAndSizes)
{
    boot_game(R"RUBY(
def tick args
  args.outputs.background_color = [10, 20, 30]
  args.outputs[:rt].w = 64
  args.outputs[:rt].h = 32
  args.outputs[:rt].sprites << { x: 1, y: 1, w: 1, h: 1, path: :rt_sprite }
  args.outputs.sprites << { x: 1, y: 1, w: 1, h: 1, path: :rt }
end
)RUBY");
    DecodedScene d = tick_scene();
    ASSERT_EQ(d.result.status, SCENE_READ_END);
    auto blocks = d.with_layout(SCENE_TAG_PASSES);
    ASSERT_EQ(blocks.size(), 1u);
    // One pass is for the render target and one for the window. Asking for args.outputs[:rt] is
    // enough to add a pass.
    EXPECT_EQ(blocks[0].i("pass_count"), 2);
    EXPECT_EQ(blocks[0].i("take_screenshot"), 0);
    auto headers = d.with_layout(SCENE_LAYOUT_PASS_HEADER);
    ASSERT_EQ(headers.size(), 2u);
    // The render target comes first, by name and size; the window pass last, without a target.
    EXPECT_EQ(headers[0].s("target"), "rt");
    EXPECT_EQ(headers[0].i("render_width"), 64);
    EXPECT_EQ(headers[0].i("render_height"), 32);
    // The script sets only a size and a sprite on the target, so 1 is what a target gets without
    // asking for it.
    EXPECT_EQ(headers[0].i("render_transient"), 1);
    EXPECT_TRUE(headers[1].is_absent("target"));
    EXPECT_EQ(headers[1].i("background_r"), 10);
    EXPECT_EQ(headers[1].i("background_b"), 30);
    EXPECT_EQ(headers[1].i("background_a"), 255);  // the missing alpha reads as the default
    EXPECT_EQ(headers[1].i("clear_before_render"), 1);
    auto sprites = d.with_layout(SCENE_TAG_SPRITE);
    ASSERT_EQ(sprites.size(), 2u);
    // The pass index shows which pass each sprite landed in: the sprite pushed to the target is in
    // pass 0, and the one that draws the target is in pass 1. The target is therefore filled
    // before it is used.
    EXPECT_EQ(sprites[0].pass_index, 0);
    EXPECT_EQ(sprites[0].s("path"), "rt_sprite");  // a Symbol path packs its name
    EXPECT_EQ(sprites[1].pass_index, 1);
    EXPECT_EQ(d.with_layout(SCENE_TAG_PASS_END).size(), 2u);
}

TEST_F(SceneBuilder, OneFaultyElementCostsOnlyThatElement)
{
    boot_game(R"RUBY(
class Faulty
  def draw_override ffi; raise "broken primitive"; end
end
class Drawn
  def draw_override ffi; ffi.draw_solid 1, 2, 3, 4, 5, 6, 7, 255; end
end
def tick args
  args.outputs.sprites << Faulty.new
  args.outputs.sprites << Drawn.new
  args.outputs.sprites << { x: 7, y: 7, w: 7, h: 7, path: "after" }
end
)RUBY");
    logs();
    DecodedScene d = tick_scene();
    ASSERT_EQ(d.result.status, SCENE_READ_END);
    auto pass = window_pass(d);
    // Three elements are pushed. The one that raises leaves no record, not even a partial one, and
    // the two after it are still drawn.
    ASSERT_EQ(pass.size(), 2u);
    EXPECT_EQ(pass[0].layout_id, SCENE_TAG_SOLID);
    // The arguments of draw_solid begin with x, y, w, h, so the third one, 3, arrives as the
    // width.
    EXPECT_EQ(pass[0].f("w"), 3.0f);
    EXPECT_EQ(pass[1].s("path"), "after");
    EXPECT_NE(logs().find("broken primitive"), std::string::npos);
    // The exception has to be cleared once it is logged. Left pending in the interpreter, it would
    // be taken for a failure of whatever Ruby code runs next.
    EXPECT_EQ(current_game.mrb->exc, nullptr);
}

TEST_F(SceneBuilder, StaticCollectionsAreDrawnEveryTickUntilCleared)
{
    boot_game(R"RUBY(
def tick args
  args.outputs.static_sprites << { x: 1, y: 1, w: 1, h: 1, path: "static" } if args.state.tick_count == 0
  args.outputs.static_sprites.clear if args.state.tick_count == 3
end
)RUBY");
    // The sprite is pushed once, at tick 0, and must appear in ticks 0, 1 and 2. Tick 3 clears the
    // collection inside the tick, before its scene is built, so the fourth scene is already empty.
    EXPECT_EQ(window_pass(tick_scene()).size(), 1u);
    EXPECT_EQ(window_pass(tick_scene()).size(), 1u);
    EXPECT_EQ(window_pass(tick_scene()).size(), 1u);
    EXPECT_EQ(window_pass(tick_scene()).size(), 0u);
}

TEST_F(SceneBuilder, PrimitiveHashesAreRoutedByMarkerThenByKeys)
{
    boot_game(R"RUBY(
def tick args
  args.outputs.primitives << { path: nil, text: "a", x: 1 }
  args.outputs.primitives << { x: 0, y: 0, x2: 5, y2: 5 }
  args.outputs.primitives << { x: 0, y: 0, text: "label" }
  args.outputs.primitives << { primitive_marker: :label, x: 0, y: 0, text: "marked", path: "ignored" }
end
)RUBY");
    auto pass = window_pass(tick_scene());
    // Unlike the separate collections, primitives keep the order in which they were pushed, even
    // with sprites, lines and labels mixed. The first Hash also has a text key, but the presence
    // of path, though nil, makes it a sprite.
    ASSERT_EQ(pass.size(), 4u) << logs();
    EXPECT_EQ(pass[0].layout_id, SCENE_TAG_SPRITE);
    EXPECT_EQ(pass[0].s("path"), "solid");  // a nil path draws a solid rectangle
    EXPECT_EQ(pass[1].layout_id, SCENE_TAG_LINE);
    EXPECT_EQ(pass[2].layout_id, SCENE_TAG_LABEL);
    // Without its marker this Hash would be a sprite, because it has a path as the first one does.
    // The marker is looked at before the keys.
    EXPECT_EQ(pass[3].s("text"), "marked");
}

TEST_F(SceneBuilder, AttributeObjectsAreReadFromInstanceVariables)
{
    boot_game(R"RUBY(
class Ship
  include AttrSprite
  def initialize; @x = 3; @y = 4; @w = 5; @h = 6; @path = "ship"; @flip_horizontally = :yes; end
  def x; raise "accessors are not called"; end
end
def tick args
  args.outputs.sprites << Ship.new
end
)RUBY");
    auto pass = window_pass(tick_scene());
    // The x accessor raises, and an element that raises is dropped, as the faulty element test
    // shows. One record here thus proves that the accessor was not called.
    ASSERT_EQ(pass.size(), 1u) << logs();
    EXPECT_EQ(pass[0].f("x"), 3.0f);
    EXPECT_EQ(pass[0].s("path"), "ship");
    // The variable holds the Symbol :yes. Flags go by Ruby truth, so anything but nil and false
    // packs as 1.
    EXPECT_EQ(pass[0].i("flip_horizontally"), 1);
    // Ship sets no blend mode, so an instance variable that was not assigned reads as the default,
    // 1.
    EXPECT_EQ(pass[0].i("blendmode_enum"), 1);
}

TEST_F(SceneBuilder, LetterboxAndAspectFillsFollowTheOriginMode)
{
    boot_game(R"RUBY(
def tick args
  args.outputs.background_color = [1, 2, 3, 4]
  if args.state.tick_count == 1
    args.runtime.ffi_draw.set_grid true
    args.runtime.ffi_draw.set_aspect 0, 360
  end
end
)RUBY");
    cvar_game_metadata_hd_letterbox = 1;
    use_context(5);
    DecodedScene d = tick_scene();
    auto headers = d.with_layout(SCENE_LAYOUT_PASS_HEADER);
    ASSERT_EQ(headers.size(), 1u);
    // With the letterbox on, the pass is cleared to opaque black, and the game's colour moves into
    // a fill that covers the game area.
    EXPECT_EQ(headers[0].i("background_r"), 0);
    EXPECT_EQ(headers[0].i("background_a"), 255);
    auto fills = window_pass(d);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].f("x"), 0.0f);
    EXPECT_EQ(fills[0].f("w"), 1280.0f);
    EXPECT_EQ(fills[0].i("r"), 1);
    // The game asked for alpha 4, but the fill is opaque.
    EXPECT_EQ(fills[0].i("a"), 255);

    // set_grid in the same step moves the letterbox fill to the centre; set_aspect adds a
    // fill placed by the old (bottom-left) origin.
    d = tick_scene();
    auto top = d.with_layout(SCENE_TAG_SET_GRID);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(d.with_layout(SCENE_TAG_SET_ASPECT).size(), 1u);
    fills = window_pass(d);
    ASSERT_EQ(fills.size(), 2u);
    // With the origin in the centre, the left and bottom edges of a 1280 by 720 area lie at -640
    // and -360.
    EXPECT_EQ(fills[0].f("x"), -640.0f);
    EXPECT_EQ(fills[0].f("y"), -360.0f);
    EXPECT_EQ(fills[1].f("x"), 0.0f);
    EXPECT_EQ(fills[1].f("w"), 640.0f);
    // The second fill is 640 by 360, the same ratio as 1280 by 720. It starts at x = 0 because it
    // was placed before the new origin counted.
    EXPECT_EQ(fills[1].f("h"), 360.0f);

    // At global tick 0 the letterbox does not apply.
    use_context(0);
    // The aspect change requested in the previous tick is overwritten here. Otherwise it could add
    // a fill to this pass, which is expected to hold none. The script asks for it at tick_count 1
    // only, so it does not come back.
    pending_aspect_change = pending_aspect{-1, 0, 0};
    d = tick_scene();
    // Without the letterbox the game's own red, 1, goes straight into the pass header and no fill
    // is needed.
    EXPECT_EQ(d.with_layout(SCENE_LAYOUT_PASS_HEADER)[0].i("background_r"), 1);
    EXPECT_EQ(window_pass(d).size(), 0u);
}

TEST_F(SceneBuilder, ShaderRecordEndsEveryPassWhenShadersAreOn)
{
    boot_game(R"RUBY(
def tick args
  args.outputs[:rt].sprites << { x: 1, y: 1, w: 1, h: 1 }
end
)RUBY");
    DecodedScene d = tick_scene();
    EXPECT_TRUE(d.with_layout(SCENE_TAG_SHADER).empty());
    // The setting changes between two ticks of one running game, so the builder has to read it on
    // each tick and not just at boot.
    cvar_game_metadata_shaders = 1;
    d = tick_scene();
    ASSERT_EQ(d.result.status, SCENE_READ_END);
    auto shaders = d.with_layout(SCENE_TAG_SHADER);
    // The window pass draws nothing in this game and still gets a shader record, as the target's
    // pass does.
    ASSERT_EQ(shaders.size(), 2u);
    EXPECT_EQ(shaders[0].s("target"), "rt");
    EXPECT_EQ(shaders[1].s("target"), "");  // the window pass
    for (const auto &s : shaders) {
        // No shader is set by the script, so both records say disabled and not compiled, with -1
        // as the compile tick and an empty path.
        EXPECT_EQ(s.i("shaders_disabled"), 1);
        EXPECT_EQ(s.i("shader_disabled"), 1);
        EXPECT_EQ(s.i("compilation_succeeded"), 0);
        EXPECT_EQ(s.i("compiled_at"), -1);
        EXPECT_EQ(s.s("spv_path"), "");
    }
    // The shader record is the last record of each pass.
    std::vector<int32_t> ids = d.layout_ids();
    // Writing k + 1 < size() rather than k < size() - 1 keeps the unsigned arithmetic from
    // wrapping if the list is empty.
    for (size_t k = 0; k + 1 < ids.size(); k++)
        if (ids[k] == SCENE_TAG_SHADER) EXPECT_EQ(ids[k + 1], SCENE_TAG_PASS_END);
}

TEST_F(SceneBuilder, ProductionBuildsSkipTheDebugCollections)
{
    boot_game(R"RUBY(
class Box
  include AttrSprite
  def initialize path; @x = 1; @y = 1; @w = 1; @h = 1; @path = path; end
end
def tick args
  args.outputs.debug << Box.new("debug")
  args.outputs.reserved << Box.new("reserved")
end
)RUBY");
    // Deployment is switched on after the boot, so the game loads as in development and only the
    // drawing differs. Both boxes are built alike, which leaves the collection as the reason one
    // is missing.
    current_game.deployment = 1;
    auto pass = window_pass(tick_scene());
    ASSERT_EQ(pass.size(), 1u) << logs();
    EXPECT_EQ(pass[0].s("path"), "reserved");
}

// The reader of plain sprite Hashes packs exactly the bytes of the full reader, for every key it
// reads and every kind of value, and declines what it does not handle.
TEST_F(SceneBuilder, PlainHashSpritesPackTheBytesOfTheFullReader)
{
    boot_game("def tick args; end\n");
    use_context(3);
    // A value other than 0 makes the two readers differ if just one of them takes this setting
    // into account.
    cvar_game_metadata_sdl2_scale_quality = 2;
    mrb_state *mrb = current_game.mrb;
    // The Hashes cover missing keys, nil and false, values of the wrong type, a number too large
    // for 32 bits, a 300 character path, keys that are not Symbols, a deleted key and an empty
    // Hash. The one with w: 3 and h: nil has all the corners of a triangle, yet a single size that
    // is not nil keeps it a sprite.
    mrb_value handled = mrb_load_string(mrb, R"RUBY(
[
  { x: 10, y: 20, w: 32, h: 32, path: "sprites/bunny.png", vx: 1.5, vy: -2.25 },
  { x: 1.5, y: -7, w: 3, h: 4 },
  { path: :solid, r: 10, g: 20.7, b: -3, a: 128, blendmode_enum: 2, blendmode: 5 },
  { x: 1, y: 2, w: 3, h: 4, path: "p", a: 0 },
  { x: 1, y: 2, w: 3, h: 4, path: "p", a: "half" },
  { x: 1, y: 2, w: 3, h: 4, path: "p", a: nil, r: nil, blendmode_enum: nil, scale_quality_enum: 1 },
  { x: "1", y: :two, w: [3], h: 4.0e12, angle: 45, angle_anchor_x: 0.25, angle_anchor_y: 1 },
  { tile_x: 1, tile_y: 2, tile_w: 3, tile_h: 4, source_x: 5, source_y: 6, source_w: 7, source_h: 8 },
  { flip_horizontally: 1, flip_vertically: nil, anchor_x: 0.5, anchor_y: -1 },
  { flip_horizontally: false, flip_vertically: "yes", path: 12 },
  { x: 3, y: 4, source_x3: nil, path: "tri?" },
  { x: 1, y: 2, w: 3, h: nil, x2: 3, y2: 4, x3: 5, y3: 6, path: "sized, so a sprite" },
  { "x" => 99, 5 => 6, y: 1, path: "p" * 300 },
  h = { x: 1, y: 2, gone: 3, w: 4 }.tap { |o| o.delete(:gone) },
  {},
]
)RUBY");
    // The first three are triangles: in the third, w and h are present but both nil, which counts
    // as having no size. The next Hash has 19 keys (17 numbered ones, x and path), and the last
    // element is an Array.
    mrb_value declined = mrb_load_string(mrb, R"RUBY(
[
  { x: 1, y: 2, x2: 3, y2: 4, x3: 5, y3: 6, source_x3: 0, path: "tri" },
  { x: 1, y: 2, x2: 3, y2: 4, x3: 5, y3: 6, path: :solid },
  { x: 1, y: 2, x2: 3, y2: 4, x3: 5, y3: 6, w: nil, h: nil },
  {}.tap { |o| 17.times { |i| o[:"k#{i}"] = i }; o[:x] = 1; o[:path] = "big" },
  [1, 2, 3, 4],
]
)RUBY");
    ASSERT_FALSE(mrb->exc) << eval("$!.inspect");
    ASSERT_TRUE(mrb_array_p(handled) && mrb_array_p(declined));
    // Just C++ locals hold the two arrays. Registering makes them roots for the garbage collector,
    // which also keeps the Hashes inside them alive until the unregister calls at the end.
    mrb_gc_register(mrb, handled);
    mrb_gc_register(mrb, declined);
    for (mrb_int i = 0; i < RARRAY_LEN(handled); i++) {
        mrb_value h = RARRAY_PTR(handled)[i];
        ThreadStream *full = scene_stream_new();
        ThreadStream *fast = scene_stream_new();
        // Both readers write to whatever stream this global points to, so it is switched before
        // each call. The two streams start with the same header, which lets whole buffers be
        // compared.
        current_scene_stream = full;
        draw_sprite_from_hash(mrb, h);
        current_scene_stream = fast;
        EXPECT_TRUE(draw_sprite_from_plain_hash(mrb, h)) << "case " << i;
        // The global is cleared before the streams are freed, so that it does not point at
        // released memory.
        current_scene_stream = nullptr;
        // The lengths must match first, since memcmp reads full->write_pos bytes from both
        // buffers. This is an ASSERT so that a mismatch stops the test before that read.
        ASSERT_EQ(fast->write_pos, full->write_pos) << "case " << i;
        EXPECT_EQ(memcmp(fast->data, full->data, full->write_pos), 0) << "case " << i;
        threadstream_free(full);
        threadstream_free(fast);
    }
    ThreadStream *s = scene_stream_new();
    current_scene_stream = s;
    // A reader that declines must leave the stream as it was. The full reader takes over from the
    // same position, and a half-written record would garble the scene.
    uint64_t start = s->write_pos;
    for (mrb_int i = 0; i < RARRAY_LEN(declined); i++)
        EXPECT_FALSE(draw_sprite_from_plain_hash(mrb, RARRAY_PTR(declined)[i])) << "declined case " << i;
    // A pending exception is the full reader's to report.
    mrb->exc = mrb_obj_ptr(mrb_exc_new_str(mrb, E_RUNTIME_ERROR, mrb_str_new_lit(mrb, "pending")));
    EXPECT_FALSE(draw_sprite_from_plain_hash(mrb, RARRAY_PTR(handled)[0]));
    mrb->exc = nullptr;
    EXPECT_EQ(s->write_pos, start);
    current_scene_stream = nullptr;
    threadstream_free(s);
    cvar_game_metadata_sdl2_scale_quality = 0;
    mrb_gc_unregister(mrb, handled);
    mrb_gc_unregister(mrb, declined);
}

// A path holding a NUL byte names no file: the renderer reads it up to the NUL. Whichever reader
// takes the sprite (a plain Hash, a full Hash, an object, a triangle), that is said once per path,
// with the path escaped.
TEST_F(SceneBuilder, ASpritePathWithANulByteIsWarnedOncePerPath)
{
    boot_game(R"RUBY(
class Spr
  attr_accessor :x, :y, :w, :h, :path
  def initialize(path); @x = 0; @y = 0; @w = 4; @h = 4; @path = path; end
end
def tick args
  args.outputs.sprites << { x: 0, y: 0, w: 4, h: 4, path: "sprites/a\0b.png" }
  args.outputs.sprites << { x: 0, y: 0, w: 4, h: 4, path: "sprites/a\0b.png", angle: 5, vx: 1 }
  args.outputs.sprites << Spr.new("sprites/a\0b.png")
  args.outputs.sprites << { x: 0, y: 0, x2: 1, y2: 2, x3: 3, y3: 1, source_x3: 0, path: :"tri\0\\x" }
  args.outputs.sprites << { x: 0, y: 0, w: 4, h: 4, path: "sprites/a\0c.png" }
  args.outputs.sprites << { x: 0, y: 0, w: 4, h: 4, path: "sprites/fine.png" }
end
)RUBY");
    use_context(3);
    logs();
    // Each tick pushes the same sprites again, and three of them share one path. Over three ticks
    // that path is met nine times and must be reported once.
    for (int i = 0; i < 3; i++) {
        DecodedScene d = tick_scene();
        ASSERT_EQ(d.result.status, SCENE_READ_END);
    }
    std::string log = logs();
    // The first text is the path as the log prints it: a NUL becomes \0 and a backslash is
    // doubled. The second is the part before the NUL. The first and last entries are both drawn as
    // "sprites/a" but are different paths, so each gets its own warning.
    const struct {
        const char *path, *drawn;
    } told[] = {{"sprites/a\\0b.png", "sprites/a"}, {"tri\\0\\\\x", "tri"}, {"sprites/a\\0c.png", "sprites/a"}};
    for (const auto &t : told) {
        std::string line = std::string("* WARNING: The sprite path \"") + t.path +
                           "\" holds a NUL byte (\\0), where a file name ends: it is drawn as \"" + t.drawn + "\".";
        size_t at = log.find(line);
        EXPECT_NE(at, std::string::npos) << line << "\n" << log;
        // The search resumes one character after the first match, so a hit means a repeat. If
        // there was no match, npos + 1 wraps to 0 and the whole log is searched again, which finds
        // nothing either.
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "once: " << line;
    }
    EXPECT_EQ(log.find("fine.png"), std::string::npos) << log;
}

}  // namespace
