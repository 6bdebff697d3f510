// Render passes on the real runtime: Array primitives and objects that only the runtime can
// read reach the scene, render targets are passes of their own for one tick, backgrounds,
// the three-dimensional draw methods, and the accessibility entries of a pass.
#include "scene_runtime_fixture.h"

namespace {

// Shared steps for tests that boot a Ruby game and inspect the scene it packs. Records come either
// from a whole game tick or, through packed, from a Ruby snippet run between an opened and a
// closed test pass.
class RenderPasses : public SceneRuntimeFixture {
protected:
    void use_context(int32_t global_tick)
    {
        use_fake_context(global_tick, 100);
        clear_window_changes();
    }

    // The fake context is set up after the first step, so window changes made while booting are
    // cleared before a test looks. That step does not use up the game's tick 0: the render target
    // test still sees its tick_count == 0 branch run in the first tick_scene.
    void boot_game(const std::string &main_rb)
    {
        boot(main_rb);
        steps(1);
        use_context(1);
    }

    // What Ruby code packs into a window pass of its own.
    DecodedScene packed(const std::string &code)
    {
        ThreadStream *s = scene_stream_new();
        // The draw methods take no stream argument; they write to this global, so it must be set
        // before the Ruby code runs.
        current_scene_stream = s;
        scene_open_test_pass(s);
        std::string result = eval(code);
        // The pass is closed even when the Ruby code raised, so the stream can still be decoded
        // after the check below reports the error.
        scene_close_test_pass(s);
        // Cleared before the stream is freed, or later draw calls would write through a dangling
        // pointer.
        current_scene_stream = nullptr;
        // eval returns a raised exception as text, so a failure shows up as the word Error in the
        // result. A snippet whose normal result contains that word would fail here too.
        EXPECT_EQ(result.find("Error"), std::string::npos) << result;
        DecodedScene d = decode_stream(s);
        threadstream_free(s);
        return d;
    }

    // Drops the records that only frame the scene, so index 0 of the result is the first thing
    // drawn in the pass and tests can compare by position.
    std::vector<DecodedRecord> pass_records(const DecodedScene &d, int32_t pass_index)
    {
        std::vector<DecodedRecord> out;
        for (const auto &r : d.records)
            if (r.pass_index == pass_index && r.layout_id != SCENE_LAYOUT_PASS_HEADER && r.layout_id != SCENE_TAG_PASS_END &&
                r.layout_id != SCENE_TAG_PASSES)
                out.push_back(r);
        return out;
    }
};

TEST_F(RenderPasses, ArrayPrimitivesAndObjectsReadByTheRuntimeAreDrawn)
{
    // Marked is neither an Array nor a Hash: its kind comes from primitive_marker and its values
    // from accessors, which return nil for whatever the constructor was not given. The script
    // fills the collections in the order the scene is expected to hold them, so the nine records
    // can be checked by position.
    boot_game(R"RUBY(
class Marked
  attr_accessor :x, :y, :w, :h, :x2, :y2, :r, :g, :b, :a, :blendmode_enum, :text, :size_enum, :alignment_enum,
                :font, :vertical_alignment_enum, :path, :angle, :tile_x, :tile_y, :tile_w, :tile_h,
                :flip_horizontally, :flip_vertically, :angle_anchor_x, :angle_anchor_y,
                :source_x, :source_y, :source_w, :source_h
  def initialize marker, values; @marker = marker; values.each { |k, v| instance_variable_set("@#{k}", v) }; end
  def primitive_marker; @marker; end
end
def tick args
  args.outputs.solids << [10, 20, 30, 40, 255, 0, 0]
  args.outputs.solids << { x: 0, y: 0, x2: 10, y2: 0, x3: 5, y3: 5, r: 9 }
  args.outputs.sprites << [1, 2, 3, 4, "a.png"]
  args.outputs.primitives << Marked.new(:sprite, x: 1, y: 1, w: 2, h: 2)
  args.outputs.primitives << Marked.new(:label, x: 3, y: 4)
  args.outputs.primitives << Marked.new(:line, x: 7, y: 8, w: 0, h: 10)
  args.outputs.labels << [5, 6, "hi", 255, 0, 0, 255]
  args.outputs.lines << [1, 2, 3, 4]
  args.outputs.borders << [0, 0, 8, 9, 0, 0, 255]
end
)RUBY");
    DecodedScene d = tick_scene();
    ASSERT_EQ(d.result.status, SCENE_READ_END);
    auto pass = pass_records(d, 0);
    std::vector<int32_t> kinds;
    for (const auto &r : pass) kinds.push_back(r.layout_id);
    // Must stop the test on a mismatch, since the checks below index the records up to 8.
    ASSERT_EQ(kinds, (std::vector<int32_t>{SCENE_TAG_SOLID, SCENE_TAG_TRIANGLE, SCENE_TAG_SPRITE, SCENE_TAG_SPRITE,
                                           SCENE_TAG_LABEL, SCENE_TAG_LINE, SCENE_TAG_LABEL, SCENE_TAG_LINE,
                                           SCENE_TAG_BORDER}))
        << logs();
    EXPECT_EQ(pass[0].f("x"), 10.0f);
    EXPECT_EQ(pass[0].f("w"), 30.0f);
    EXPECT_EQ(pass[0].i("r"), 255);
    EXPECT_EQ(pass[1].f("x3"), 5.0f);  // a solid without w and h is a coloured triangle
    EXPECT_EQ(pass[1].i("r"), 9);
    EXPECT_EQ(pass[2].s("path"), "a.png");
    EXPECT_EQ(pass[2].f("h"), 4.0f);
    EXPECT_EQ(pass[3].s("path"), "pixel");  // an object without a path
    EXPECT_EQ(pass[4].s("text"), "");        // an object without a text
    // Without x2 the line runs from (x, y) to (x + max(w, 1) - 1, y + max(h, 1) - 1).
    EXPECT_EQ(pass[5].f("x2"), 7.0f);
    // With h 10 the end is 8 + 10 - 1 = 17; above, w 0 is raised to 1, so x2 stays at 7.
    EXPECT_EQ(pass[5].f("y2"), 17.0f);
    EXPECT_EQ(pass[6].s("text"), "hi");
    // With seven elements the value after the text is red, so 255 must land in r and not in
    // size_enum.
    EXPECT_EQ(pass[6].i("r"), 255);
    EXPECT_EQ(pass[6].f("size_enum"), 0.0f);  // seven elements: no enums
    EXPECT_EQ(pass[7].f("x2"), 3.0f);
    // The last two numbers of an Array line are its end point, not a size. Only y2 can tell: read
    // as w and h, [1, 2, 3, 4] would give x2 = 1 + 3 - 1 = 3 as well, but y2 = 2 + 4 - 1 = 5.
    EXPECT_EQ(pass[7].f("y2"), 4.0f);
    EXPECT_EQ(pass[8].f("h"), 9.0f);
    EXPECT_EQ(pass[8].i("b"), 255);
}

TEST_F(RenderPasses, RenderTargetsArePassesOfTheTicksThatUseThem)
{
    // The target is filled on tick 0 alone, while the sprite that shows it is drawn on every tick.
    // The two ticks below therefore differ only in whether the target has a pass.
    boot_game(R"RUBY(
def tick args
  if args.state.tick_count == 0
    args.outputs[:minimap].set w: 200, h: 100, background_color: { r: 1, g: 2, b: 3 }, clear_before_render: false
    args.outputs[:minimap].sprites << { x: 0, y: 0, w: 5, h: 5, path: "dot" }
  end
  args.outputs.sprites << { x: 0, y: 0, w: 200, h: 100, path: :minimap }
end
)RUBY");
    DecodedScene d = tick_scene();
    auto headers = d.with_layout(SCENE_LAYOUT_PASS_HEADER);
    ASSERT_EQ(headers.size(), 2u) << logs();
    // The target's pass comes before the window pass that uses it as a sprite, so pass index 0 is
    // the minimap here.
    EXPECT_EQ(headers[0].s("target"), "minimap");
    EXPECT_EQ(headers[0].i("render_width"), 200);
    EXPECT_EQ(headers[0].i("render_height"), 100);
    EXPECT_EQ(headers[0].i("background_r"), 1);
    // The script gives no alpha, so the header carries the default of 255.
    EXPECT_EQ(headers[0].i("background_a"), 255);
    EXPECT_EQ(headers[0].i("clear_before_render"), 0);
    EXPECT_EQ(headers[0].i("render_transient"), 1);
    ASSERT_EQ(pass_records(d, 0).size(), 1u);
    EXPECT_EQ(pass_records(d, 0)[0].s("path"), "dot");
    // The size is also readable from Ruby, under the target's name, after the tick that set it.
    EXPECT_EQ(eval("$args.render_target_state[:minimap][:w]"), "200");

    // Not drawn into the next tick: only the window pass is left.
    d = tick_scene();
    headers = d.with_layout(SCENE_LAYOUT_PASS_HEADER);
    ASSERT_EQ(headers.size(), 1u);
    // An absent target name is what marks the window pass. The sprite still refers to the minimap,
    // but using a target does not create a pass for it.
    EXPECT_TRUE(headers[0].is_absent("target"));

    // Merely looking up the name raises, before anything is drawn into it. The name is already a
    // sprite path for a built-in one-colour image.
    EXPECT_EQ(eval("$args.outputs[:solid]"),
              "RuntimeError: * ERROR: Unable to create render target with name ~solid~.\n"
              "The render target name ~solid~ is reserved/used by Quillmoss.\nPlease use another name for your render target.\n");
}

TEST_F(RenderPasses, BackgroundColoursAndCollectionAssignments)
{
    boot_game("def tick args; end\n");
    tick_scene();
    // The cases share one outputs object and run in order, so each assigns a colour before it
    // reads one. In the third, assigning nil leaves the earlier [7, 8, 9] in place.
    struct {
        const char *code, *want;
    } cases[] = {
        // A Hash without a is stored without it; reading fills in the default alpha.
        {"o = $args.outputs; o.background_color = { r: 10, g: 20, b: 30 }; [o.background_color, o.background_color_as_hash]",
         "[[10, 20, 30, 255], {:r=>10, :g=>20, :b=>30, :a=>nil}]"},
        {"o = $args.outputs; o.background_color = [1, 2, 3, 4]; o.background_color_h", "{:r=>1, :g=>2, :b=>3, :a=>4}"},
        {"o = $args.outputs; o.background_color = [7, 8, 9]; o.background_color = nil; o.background_color",
         "[7, 8, 9, 255]"},
        {"o = $args.outputs; o.set background_color: [4, 5, 6]; o.background_color", "[4, 5, 6, 255]"},
    };
    // eval hands back the inspected value, so Arrays and Hashes are compared as text.
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.want) << c.code;

    // The message must name the render target, not just outputs, so that a user with several
    // targets can find the bad assignment.
    std::string bad = eval("$args.outputs[:rt].background_color = 5");
    EXPECT_NE(bad.find("* ERROR: Failed to set background_color for Output.\nThe ~value~ sent to\n\n"
                       "  args.outputs[:rt].background_color=\n\nlooks invalid\n\n  5 (Integer)"),
              std::string::npos)
        << bad;
    bad = eval("$args.outputs.sprites = []");
    EXPECT_EQ(bad, "RuntimeError: * ERROR:\nThe sprites property on outputs no longer supports\nreassignment. Please use "
                   "the << operator instead. Or if you need to\nclear it use the .clear method instead.\n\n");
    EXPECT_NE(eval("$args.outputs.static_background_color = [1, 2, 3]")
                  .find("The property outputs.static_background_color has been renamed.\nUse outputs.background_color instead."),
              std::string::npos);
    EXPECT_NE(eval("$args.outputs.rts").find("~Outputs#rts~ renamed to ~Outputs#rt_state~"), std::string::npos);
}

TEST_F(RenderPasses, ThreeDimensionalDrawMethodsCarryZ)
{
    boot_game("def tick args; end\n");
    DecodedScene d = packed(
        "$loom.draw_vr_sprite({ x: 1, y: 2, z: 3, w: 4, h: 5, path: 'v', angle_x: 10 });"
        "$loom.draw_vr_solid({ x: 1, y: 2, z: 7, w: 4, h: 5, r: 200 });"
        "$loom.draw_vr_primitive({ x: 1, y: 2, z: 9, text: 'z', primitive_marker: :label });"
        "$loom.draw_vr_line({ x: 1, y: 2, z: 4, h: 3 })");
    auto recs = pass_records(d, 0);
    // Guards the indexing below; the four calls ran in one snippet and so share a single pass.
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0].layout_id, SCENE_TAG_SPRITE);
    EXPECT_EQ(recs[0].f("z"), 3.0f);
    EXPECT_EQ(recs[0].f("angle_x"), 10.0f);
    EXPECT_EQ(recs[0].s("path"), "v");
    EXPECT_EQ(recs[1].layout_id, SCENE_TAG_SOLID);
    EXPECT_EQ(recs[1].f("z"), 7.0f);
    EXPECT_EQ(recs[1].i("r"), 200);
    // draw_vr_primitive picks the record kind from primitive_marker, as the primitives collection
    // does for objects.
    EXPECT_EQ(recs[2].layout_id, SCENE_TAG_LABEL);
    EXPECT_EQ(recs[2].f("z"), 9.0f);
    EXPECT_EQ(recs[3].layout_id, SCENE_TAG_LINE);
    EXPECT_EQ(recs[3].f("z"), 4.0f);
    // Without y2 the end comes from the height: 2 + 3 - 1 = 4. That it equals z is a coincidence
    // of the numbers chosen.
    EXPECT_EQ(recs[3].f("y2"), 4.0f);
}

TEST_F(RenderPasses, ShadersMustBeRequiredAndStayDisabledUncompiled)
{
    boot_game("def tick args; end\n");
    EXPECT_NE(eval("$args.outputs.shader = { path: 'shaders/glow.hlsl' }")
                  .find("* ERROR: Shader must be required before it can be used."),
              std::string::npos);
    logs();
    // A shader that fails to compile (here: there is no such file) stays marked not compiled.
    EXPECT_NE(eval("$loom.compile_shader 'shaders/glow.hlsl'").find("execution failed for shaders/glow.hlsl"), std::string::npos);
    // A failed compile still leaves a metadata entry, and that entry is what lets the assignment
    // below go through where the first one raised.
    EXPECT_EQ(eval("$loom.shader_metadata['shaders/glow.hlsl'][:compilation_succeeded]"), "false");
    EXPECT_EQ(eval("o = $args.outputs; o.shader = { path: 'shaders/glow.hlsl' }; o.shader_disabled?"), "false");
    // A shader Hash without a path raises nothing but makes shader_disabled? true, unlike the
    // failed shader above, for which it is false.
    EXPECT_EQ(eval("o = $args.outputs; o.shader = { uniforms: [] }; o.shader_disabled?"), "true");
}

class RenderPassA11y : public RenderPasses {
protected:
    void SetUp() override
    {
        RenderPasses::SetUp();
        boot_game("def tick args; end\n");
        // Needs the booted runtime, so it follows boot_game. Tick 100 is the base for the times in
        // the tests below: the creation stamp of 100, and 100 + 300 = 400 for the second
        // notification.
        eval("$loom.instance_variable_set(:@a11y_enabled, true); Kernel.global_tick_count = 100");
    }
};

TEST_F(RenderPassA11y, EntriesAreScrubbedPlacedAndChecked)
{
    // No window here, so no fonts: measure text as 10 units a character and 22 high.
    eval("def $loom.calcstringbox(text, *a, **o); [text.length * 10.0, 22.0]; end");
    // Symbol keys, texts and traits come out as strings, the hidden entry is left out, and the
    // input collection is emptied. The title's longest line has 16 characters, so the stub makes
    // it 160 wide; its height stays 22 despite two lines, which puts its y at 700 - 22 = 678.
    EXPECT_EQ(eval(R"RUBY(
o = $args.outputs
o.a11y[:play] = { x: 100, y: 200, w: 50, h: 20, a11y_text: :Play, a11y_trait: :button }
o.a11y["title"] = { x: 10, y: 700, a11y_text: "short\nthe longest line", a11y_trait: :label }
o.a11y[:hidden] = { x: 0, y: 0, w: 1, h: 1, a11y_text: "x", a11y_trait: :button, a11y_hidden: true }
o.tick_a11y
p = o.a11y_processed
[p.keys, p["play"][:a11y_text], p["play"][:a11y_trait], p["play"][:a11y_created_global_at], o.a11y.empty?]
)RUBY"),
              "[[\"play\", \"title\"], \"Play\", \"button\", 100, true]");
    // A label is measured by its longest line and hangs from its y.
    EXPECT_EQ(eval("t = $args.outputs.a11y_processed['title']; [t[:w], t[:h], t[:y] + t[:h] == 700, t[:x]]"),
              "[160.0, 22.0, true, 10.0]");

    // A button without a size is reported and dropped; the others stay.
    std::string err = eval(R"RUBY(
o = $args.outputs
o.a11y[:ok] = { x: 1, y: 1, w: 1, h: 1, a11y_text: "ok", a11y_trait: :button }
o.a11y[:bad] = { x: 1, y: 1, w: nil, a11y_text: "bad", a11y_trait: :button }
o.a11y[:odd] = { x: 1, y: 1, w: 1, h: 1, a11y_text: "odd", a11y_trait: :slider }
o.tick_a11y
)RUBY");
    EXPECT_NE(err.find("* ERROR: A11y invalid for bad. ~:w~ and ~:h~ must be set for a ~:a11y_trait~ with value of ~:button~."),
              std::string::npos)
        << err;
    // Found in the same text as the error for bad, so one invalid entry does not end the checking
    // of those after it.
    EXPECT_NE(err.find("* ERROR: A11y invalid for odd. ~:a11y_trait~ must be either ~:label~, :notification, or ~:button~."),
              std::string::npos)
        << err;
    // The entries of the earlier call, play and title, are gone too: a tick replaces the processed
    // set. The input is emptied even when errors were reported.
    EXPECT_EQ(eval("[$args.outputs.a11y_processed.keys, $args.outputs.a11y.empty?]"), "[[\"ok\"], true]");

    // Without accessibility the entries are only emptied.
    EXPECT_EQ(eval("$loom.instance_variable_set(:@a11y_enabled, false); o = $args.outputs; o.a11y_processed.clear;"
                   "o.a11y[:x] = { a11y_trait: :button }; o.tick_a11y; [o.a11y.empty?, o.a11y_processed.empty?]"),
              "[true, true]");
}

TEST_F(RenderPassA11y, TextNotificationsHoldTheNextBackByTheirLength)
{
    // Two text notifications: the first of ten words is shown at once, and holds the second
    // back for 60 * 10 / 2 = 300 ticks.
    eval(R"RUBY(
$o = $args.outputs
$o.a11y[:first] = { a11y_trait: :notification, a11y_text: "one two three four five six seven eight nine ten" }
$o.a11y[:second] = { a11y_trait: :notification, a11y_text: "next" }
$o.tick_a11y
)RUBY");
    EXPECT_EQ(eval("[$o.a11y_processed.keys, $o.a11y_notification_queue.length, $o.a11y_pending_notifications?]"),
              "[[\"first\"], 1, true]");
    // Tick 399 is 299 after the first notification, one short of the hold. The first is no longer
    // listed either, as a notification stays in the processed set for one tick.
    EXPECT_EQ(eval("Kernel.global_tick_count = 399; $o.tick_a11y; $o.a11y_processed.keys"), "[]");
    EXPECT_EQ(eval("Kernel.global_tick_count = 400; $o.tick_a11y; $o.a11y_processed.keys"), "[\"second\"]");
    // The queue emptied at 400, and one tick later nothing counts as pending.
    EXPECT_EQ(eval("Kernel.global_tick_count = 401; $o.tick_a11y; $o.a11y_pending_notifications?"), "false");

    // A notification naming a target that does not exist is skipped with a notice.
    logs();
    eval("$o.a11y[:n] = { a11y_trait: :notification, a11y_notification_target: :missing }; $o.tick_a11y");
    EXPECT_NE(logs().find("A11y Notification Warning: A11y Notification Target does not exist: missing. Skipping."),
              std::string::npos);
    // With neither a target nor a text the entry is an error returned through eval, whereas a
    // missing target above is only logged and skipped.
    EXPECT_NE(eval("$o.a11y[:n] = { a11y_trait: :notification }; $o.tick_a11y")
                  .find("~:a11y_notification_target~ must be set or ~:a11y_text~ must be set."),
              std::string::npos);
}

}  // namespace
