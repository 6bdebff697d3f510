// FFI::Draw primitive and command natives, byte for byte against the record table.
#include "scene_runtime_fixture.h"

#include "draw/outputs_array.h"
#include "draw/window_natives.h"
#include "natives/ffi.h"

namespace {

// Drives the Ruby-facing natives of FFI::Draw and checks the scene records they write. A test
// hands Ruby code to packed, which makes a fresh stream the current scene stream, evaluates the
// code and decodes the result, so fields can be compared by name. The natives reach the stream
// only through the global current_scene_stream, which therefore has to be set around each eval and
// cleared after it.
class DrawNatives : public SceneRuntimeFixture {
protected:
    // The base fixture comes first because boot needs its runtime. $d is a Ruby global so that it
    // outlives this eval and every later snippet can call it.
    void SetUp() override
    {
        SceneRuntimeFixture::SetUp();
        boot("def tick args; end\n");
        eval("$d = FFI::Draw.new");
    }

    void TearDown() override
    {
        // The pointer is a process-wide global, so it is reset before the runtime goes down and
        // cannot carry over into the next test.
        current_scene_stream = nullptr;
        SceneRuntimeFixture::TearDown();
    }

    // The records that Ruby code packs: inside a pass (primitives) or at top level (commands).
    DecodedScene packed(const std::string &code, bool in_pass = true, std::string *result = nullptr)
    {
        ThreadStream *s = scene_stream_new();
        // Primitives belong inside a pass and commands at top level, so in_pass decides whether
        // the stream gets a surrounding pass.
        if (in_pass) scene_open_test_pass(s);
        current_scene_stream = s;
        // eval answers text: the inspected value, such as "nil", or an error as "TypeError: ...".
        // A Ruby error therefore does not stop this method, and tests that expect one look at the
        // beginning of result.
        std::string r = eval(code);
        if (result) *result = r;
        current_scene_stream = nullptr;
        if (in_pass) scene_close_test_pass(s);
        // Decoding has to come before the free, and after the pass is closed so that its end mark
        // is in the stream. Callers go on reading the decoded records once the stream is gone.
        DecodedScene d = decode_stream(s);
        threadstream_free(s);
        // The pass's own records are dropped, so records[0] is the first one the Ruby code packed,
        // with or without a pass.
        std::vector<DecodedRecord> kept;
        for (auto &rec : d.records)
            if (rec.layout_id != SCENE_TAG_PASSES && rec.layout_id != SCENE_LAYOUT_PASS_HEADER && rec.layout_id != SCENE_TAG_PASS_END)
                kept.push_back(rec);
        d.records = kept;
        return d;
    }
};

TEST_F(DrawNatives, AlphaGateAndValueConversion)
{
    // A nil alpha means 255. Other values are converted first and gated afterwards: 0.5 truncates
    // to 0 and gives no record, while 1.9 becomes 1 and is drawn. 300 passes through without being
    // clamped to 255. The last value is 2 to the power 32, whose low 32 bits are all zero.
    struct { const char *a; size_t records; int32_t packed_a; } gate[] = {
        {"nil", 1, 255}, {"0", 0, 0}, {"0.5", 0, 0}, {"false", 0, 0}, {":a", 0, 0}, {"300", 1, 300}, {"1.9", 1, 1},
        {"0x100000000", 0, 0},
    };
    for (auto g : gate) {
        DecodedScene d = packed(std::string("$d.draw_solid 1, 2, 3, 4, 5, 6, 7, ") + g.a);
        ASSERT_EQ(d.records.size(), g.records) << g.a;
        // packed_a matters only in rows that expect a record; records[0] does not exist in the
        // others.
        if (g.records) EXPECT_EQ(d.records[0].i("a"), g.packed_a) << g.a;
    }
    // Float fields take the default for anything not numeric; i32 fields truncate toward zero.
    DecodedScene d = packed("$d.draw_sprite_3 'x', nil, 3.5, 4, 'p', nil, nil, 2.9, -2.9, :b, 0, 0, 'w', nil, true, nil, nil, nil, nil, nil, nil, nil");
    ASSERT_EQ(d.records.size(), 1u);
    const DecodedRecord &r = d.records[0];
    // The string 'x' stands in the x position and falls back to 0. In the same way the string 'w',
    // given for tile_w, leaves that field at -1.
    EXPECT_EQ(r.f("x"), 0.0f);
    EXPECT_EQ(r.f("w"), 3.5f);
    EXPECT_EQ(r.i("r"), 2);
    EXPECT_EQ(r.i("g"), -2);
    // A symbol for a colour gives the default 255, unlike a symbol for alpha, which the table
    // above shows becoming 0 and closing the gate.
    EXPECT_EQ(r.i("b"), 255);
    EXPECT_EQ(r.f("tile_w"), -1.0f);
    EXPECT_EQ(r.i("flip_horizontally"), 1);
    // Names the fields allowed to differ; an empty answer means every other field holds its
    // default. This catches an argument that lands in a neighbouring field.
    EXPECT_EQ(r.differences_from_defaults({"path", "w", "h", "r", "g", "flip_horizontally"}), "");
}

TEST_F(DrawNatives, SpriteNativesPackThirtyOneFields)
{
    DecodedScene d = packed("$d.draw_sprite 1, 2, 3, 4, 'a.png'\n"
                            "$d.draw_vr_sprite 1, 2, 3, 4, 'v', 0, 255, 1, 2, 3, 0, 0, -1, -1, false, false, 0.5, 0.5, 0, 0, -1, -1, 2, 9, 8, 7");
    ASSERT_EQ(d.records.size(), 2u);
    EXPECT_EQ(d.records[0].differences_from_defaults({"path", "x", "y", "w", "h"}), "");
    EXPECT_EQ(d.records[0].s("path"), "a.png");
    // The call ends in 2, 9, 8, 7: the blend mode, then z, angle_x and angle_y. The 2 goes to
    // blendmode_enum, while blendmode is a separate field that stays at -1.
    EXPECT_EQ(d.records[1].f("z"), 9.0f);
    EXPECT_EQ(d.records[1].f("angle_x"), 8.0f);
    EXPECT_EQ(d.records[1].f("angle_y"), 7.0f);
    EXPECT_EQ(d.records[1].i("blendmode_enum"), 2);
    EXPECT_EQ(d.records[1].i("blendmode"), -1);
    std::string result;
    // A path of the wrong type is a TypeError, a missing path an ArgumentError. Neither falls back
    // to a default as the numeric fields do.
    packed("$d.draw_sprite 1, 2, 3, 4, :sym", true, &result);
    EXPECT_EQ(result.rfind("TypeError", 0), 0u) << result;
    packed("$d.draw_sprite 1, 2, 3, 4", true, &result);
    EXPECT_EQ(result.rfind("ArgumentError", 0), 0u) << result;
}

TEST_F(DrawNatives, LabelFontsAnchorsAndText)
{
    DecodedScene d = packed("$d.draw_label 1, 2, 'hi', 0, 1, 0, 0, 0, 255, nil\n"
                            "$d.draw_label_5 1, 2, 'a', 0, 0, 0, 0, 0, nil, 'font.ttf', nil, nil, 24, false, nil\n"
                            "$d.draw_vr_label 1, 2, 'v', 0, 0, 0, 0, 0, nil, nil, 0, 1, 5");
    ASSERT_EQ(d.records.size(), 3u);
    // A nil font is marked absent in the record.
    EXPECT_TRUE(d.records[0].is_absent("font"));
    EXPECT_EQ(d.records[0].i("alignment_enum"), 1);
    EXPECT_EQ(d.records[0].differences_from_defaults({"x", "y", "text", "alignment_enum"}), "");
    EXPECT_EQ(d.records[1].s("font"), "font.ttf");
    EXPECT_EQ(d.records[1].i("anchor_x_given"), 1);  // false is a given anchor, packed as 0
    EXPECT_EQ(d.records[1].f("anchor_x"), 0.0f);
    // The given flag separates a nil anchor from one of 0, since the number alone could not tell
    // them apart.
    EXPECT_EQ(d.records[1].i("anchor_y_given"), 0);
    EXPECT_EQ(d.records[1].f("size_px"), 24.0f);
    // Nil becomes 2 here, whereas the third label passes 0 and keeps it.
    EXPECT_EQ(d.records[1].i("vertical_alignment_enum"), 2);
    EXPECT_EQ(d.records[2].f("z"), 5.0f);
    EXPECT_EQ(d.records[2].i("vertical_alignment_enum"), 0);
}

TEST_F(DrawNatives, TriangleColourDefaultsDependOnThePath)
{
    DecodedScene d = packed(
        "$d.draw_triangle 0, 0, 1, 0, 0, 1, nil, nil, nil, nil, nil, 0, 0, 0, 0, 0, 0, nil\n"
        "$d.draw_triangle 0, 0, 1, 0, 0, 1, nil, nil, nil, nil, 't.png', 0, 0, 0, 0, 0, 0, nil\n"
        "$d.draw_triangle_2 0, 0, 1, 0, 0, 1, 10, 20, 30, 40, nil, 0, 0, 0, 0, 0, 0, 2, 1, 2, 3, 4, nil, nil, nil, nil\n"
        "$d.draw_vr_triangle 0, 0, 7, 1, 0, 7, 0, 1, 7, nil, nil, nil, nil, nil, 0, 0, 0, 0, 0, 0, nil");
    ASSERT_EQ(d.records.size(), 4u);
    // Without a path the triangle is a solid one: the path becomes "pixel" and nil colours become
    // 0. With 't.png' the same nils become 255. Alpha is 255 when nil even in the solid case.
    EXPECT_EQ(d.records[0].s("path"), "pixel");
    EXPECT_EQ(d.records[0].i("r"), 0);
    EXPECT_EQ(d.records[0].i("a"), 255);
    EXPECT_EQ(d.records[0].i("g3"), 0);
    EXPECT_EQ(d.records[1].i("r"), 255);
    EXPECT_EQ(d.records[1].i("b2"), 255);
    EXPECT_EQ(d.records[2].i("blendmode_enum"), 2);
    EXPECT_EQ(d.records[2].i("texture_scale"), 100);
    EXPECT_EQ(d.records[2].i("a2"), 4);
    EXPECT_EQ(d.records[2].i("r3"), 10);  // corner 3 repeats the first corner
    EXPECT_EQ(d.records[2].i("blendmode"), -1);
    // The VR form takes x, y and z for each corner, so the 7 after the third pair is z3.
    EXPECT_EQ(d.records[3].f("z3"), 7.0f);
    EXPECT_EQ(d.records[3].i("b"), 0);
    EXPECT_EQ(d.records[3].s("path"), "pixel");
}

TEST_F(DrawNatives, LinesBordersAndScreenshots)
{
    DecodedScene d = packed("$d.draw_line 1, 2, 3, nil, 0, 0, 0, 255\n"
                            "$d.draw_line 1, 2, 3, 4, 0, 0, 0, 0\n"
                            "$d.draw_border_3 1, 2, 3, 4, 0, 0, 0, nil, 3, 0.5, 0.5\n"
                            "$d.draw_vr_line 1, 2, 3, 4, 0, 0, 0, nil, 2, 6");
    ASSERT_EQ(d.records.size(), 3u);  // the line with alpha 0 is gated by the native
    // The end point needs both coordinates: with y2 nil the given 3 is dropped too, and the line
    // ends where it starts, at (1, 2). The VR line below gives both, and its x2 is 3 as passed,
    // not 1 + 3.
    EXPECT_EQ(d.records[0].f("x2"), 1.0f);
    EXPECT_EQ(d.records[0].f("y2"), 2.0f);
    EXPECT_EQ(d.records[1].layout_id, SCENE_TAG_BORDER);
    EXPECT_EQ(d.records[1].f("anchor_x"), 0.5f);
    EXPECT_EQ(d.records[2].f("z"), 6.0f);
    EXPECT_EQ(d.records[2].f("x2"), 3.0f);
    // A screenshot is packed at top level like a command, so no pass is opened.
    d = packed("$d.draw_screenshot 's.png', 0, 0, 10, 10, 5, 0, 1, 2, 3, nil, nil, nil, nil, false, false, nil, nil, nil, nil, nil, nil",
               false);
    ASSERT_EQ(d.records.size(), 1u);  // no alpha gate
    EXPECT_EQ(d.records[0].i("tolerance"), 5);
    EXPECT_EQ(d.records[0].i("r"), 1);
    EXPECT_EQ(d.records[0].i("a"), 0);
}

// Primitives and commands alike answer nil instead of raising when there is no current stream.
TEST_F(DrawNatives, NothingIsPackedWithoutAScene)
{
    current_scene_stream = nullptr;
    EXPECT_EQ(eval("$d.draw_solid 1, 2, 3, 4, 0, 0, 0, 255"), "nil");
    EXPECT_EQ(eval("$d.set_window_title 'x'"), "nil");
}

TEST_F(DrawNatives, WindowCommands)
{
    // ints are compared with the record's leading values in order. A window size of 0 or nil takes
    // its default separately for each side, so nil, 300 gives 1280 by 300. Elsewhere a non-number
    // becomes 0 and a Float truncates, 3.7 to 3.
    struct { const char *code; int32_t tag; std::vector<int32_t> ints; } cases[] = {
        {"$d.set_window_size 0, 0", SCENE_TAG_SET_WINDOW_SIZE, {1280, 720}},
        {"$d.set_window_size nil, 300", SCENE_TAG_SET_WINDOW_SIZE, {1280, 300}},
        {"$d.set_window_position 3.7, :x", SCENE_TAG_SET_WINDOW_POSITION, {3, 0}},
        {"$d.set_scale_quality nil", SCENE_TAG_SET_SCALE_QUALITY, {0}},
        {"$d.set_scale_quality 1.7", SCENE_TAG_SET_SCALE_QUALITY, {1}},
        {"$d.set_hd_max_scale 175", SCENE_TAG_SET_HD_MAX_SCALE, {175}},
        {"$d.set_hd_max_scale :x", SCENE_TAG_SET_HD_MAX_SCALE, {0}},
        {"$d.set_mouse_grab 7", SCENE_TAG_SET_MOUSE_GRAB, {7}},
        {"$d.set_grid true", SCENE_TAG_SET_GRID, {1}},
        {"$d.toggle_fullscreen nil", SCENE_TAG_TOGGLE_FULLSCREEN, {0}},
        {"$d.set_aspect 0, 100.9", SCENE_TAG_SET_ASPECT, {0, 100}},
        {"$d.maximize_window", SCENE_TAG_MAXIMIZE_WINDOW, {}},
        {"$d.reset_texture_cache", SCENE_TAG_RESET_TEXTURE_CACHE, {}},
    };
    for (const auto &c : cases) {
        DecodedScene d = packed(c.code, false);
        // Reaching the end status shows that the whole stream could be decoded, not just its first
        // record.
        ASSERT_EQ(d.result.status, SCENE_READ_END) << c.code;
        ASSERT_EQ(d.records.size(), 1u) << c.code;
        EXPECT_EQ(d.records[0].tag, c.tag) << c.code;
        // Rows with an empty list check only the tag.
        for (size_t k = 0; k < c.ints.size(); k++) EXPECT_EQ(d.records[0].values[k].i, c.ints[k]) << c.code;
    }
    // Omitted or nil arguments give a scale of 1.0 and units of 16 and 9. In the second call the
    // 0.5, which truncates to 0, also yields 16, while the 3 is kept.
    DecodedScene d = packed("$d.set_window_scale 2\n$d.set_window_scale nil, 0.5, 3\n$d.set_cursor nil, 1, 2", false);
    ASSERT_EQ(d.records.size(), 3u);
    EXPECT_EQ(d.records[0].f("scale"), 2.0f);
    EXPECT_EQ(d.records[0].i("aspect_unit_w"), 16);
    EXPECT_EQ(d.records[0].i("aspect_unit_h"), 9);
    EXPECT_EQ(d.records[1].f("scale"), 1.0f);
    EXPECT_EQ(d.records[1].i("aspect_unit_w"), 16);
    EXPECT_EQ(d.records[1].i("aspect_unit_h"), 3);
    EXPECT_TRUE(d.records[2].is_absent("path"));
}

TEST_F(DrawNatives, CommandErrorsRaiseBeforePacking)
{
    // The pixel uploads must have width times height values. Two rows aim at the arithmetic: 1 <<
    // 20 squared is 2 to the power 40, whose low 32 bits are zero and would match the empty array,
    // and -1 times -1 is 1, which would match the single pixel.
    struct { const char *code; const char *starts; } cases[] = {
        {"$d.set_aspect nil, 720", "TypeError: set_aspect requires an Integer or Float for aspect_mode"},
        {"$d.set_aspect 0, '720'", "TypeError: set_aspect requires an Integer or Float for aspect_size"},
        {"$d.set_scale_quality 3", "ArgumentError: Invalid scale quality. Must be 0, 1, or 2."},
        {"$d.set_scale_quality(-1)", "ArgumentError: Invalid scale quality"},
        {"$d.set_hd_max_scale 180", "ArgumentError: Invalid HD max scale. Must be one of the following:\n- 0:   Size to fit\n"},
        {"$d.draw_a11ys", "ArgumentError"},
        {"$d.draw_a11ys [], []", "ArgumentError"},
        {"$d.raise_window 1", "ArgumentError"},
        {"$d.upload_pixel_array 'p', 2, 2, [1, 2, 3]", "ArgumentError"},
        {"$d.upload_pixel_array 'p', 1 << 20, 1 << 20, []", "ArgumentError"},
        {"$d.upload_pixel_array 'p', -1, -1, [1]", "ArgumentError"},
    };
    for (const auto &c : cases) {
        std::string result;
        DecodedScene d = packed(c.code, false, &result);
        EXPECT_EQ(result.rfind(c.starts, 0), 0u) << c.code << " -> " << result;
        // Arguments have to be checked before the first write, or a rejected command would leave a
        // partial record in the stream.
        EXPECT_TRUE(d.records.empty()) << c.code;
    }
}

TEST_F(DrawNatives, PixelUploadsAndAccessibilityNodes)
{
    DecodedScene d = packed("$d.upload_pixel_array 'px', 2, 1, [0xFF0000FF, nil]\n"
                            "$d.draw_a11ys [{ a11y_id: 'b', a11y_trait: :button, x: 1, y: nil, w: true, h: 4 }, 5]",
                            false);
    // One upload, one record holding the node count, and one record for each of the two array
    // elements.
    ASSERT_EQ(d.records.size(), 4u);
    EXPECT_EQ(d.records[0].s("name"), "px");
    // Two pixels of four bytes each; the nil pixel becomes four zero bytes.
    ASSERT_EQ(d.records[0].values[SCENE_UPLOAD_PIXEL_ARRAY_pixels].len, 8);
    const uint8_t *px = (const uint8_t *)d.records[0].texts[SCENE_UPLOAD_PIXEL_ARRAY_pixels].data();
    EXPECT_EQ(std::vector<uint8_t>(px, px + 8), (std::vector<uint8_t>{0xFF, 0, 0, 0xFF, 0, 0, 0, 0}));
    EXPECT_EQ(d.records[1].i("count"), 2);
    EXPECT_EQ(d.records[2].s("a11y_trait"), "button");
    EXPECT_TRUE(d.records[2].is_absent("a11y_text"));
    // Neither nil nor true counts as a number, so y and w are both 0.
    EXPECT_EQ(d.records[2].f("y"), 0.0f);
    EXPECT_EQ(d.records[2].f("w"), 0.0f);
    EXPECT_EQ(d.records[2].f("h"), 4.0f);
    EXPECT_TRUE(d.records[3].is_absent("a11y_id"));  // not a Hash: an empty node keeps the count true
}

TEST_F(DrawNatives, SetAspectSnapsAndSkipsWhenTheSizeIsCurrent)
{
    use_fake_context(9, 0);
    // The requested aspect already matches the context, so no command is packed.
    EXPECT_TRUE(packed("$d.set_aspect 0, 720", false).records.empty());
    DecodedScene d = packed("$d.set_aspect 1, 1000", false);
    ASSERT_EQ(d.records.size(), 1u);
    // The record carries the size as requested, 1000, while pending_aspect_change holds the
    // snapped one, 720 by 720, together with the context's tick.
    EXPECT_EQ(d.records[0].i("aspect_size"), 1000);
    EXPECT_EQ(pending_aspect_change.tick, 9);
    EXPECT_EQ(pending_aspect_change.w, 720);
    EXPECT_EQ(pending_aspect_change.h, 720);
    int32_t w, h;
    window_aspect_snap(0, 100, false, &w, &h);
    // The 100 snaps down to 90, and with false as the third argument the 16:9 shape stands
    // upright: 90 wide and 160 high.
    EXPECT_EQ(w, 90);
    EXPECT_EQ(h, 160);
}

TEST_F(DrawNatives, OutputsArraysFlattenAndRefuse)
{
    // Nested arrays are flattened at any depth shown here. Nil, text and an object whose to_a
    // answers nil are ignored without an error, while an object that merely has an x method is
    // stored as a primitive.
    struct { const char *push; int stored; } cases[] = {
        {"[{x: 1}, {x: 2}]", 2},
        {"[[{x: 1}, [{x: 2}]], {x: 3}]", 3},
        {"[]", 0},
        {"nil", 0},
        {"'text'", 0},
        {"(Class.new { def to_a; nil; end }).new", 0},
        {"(Class.new { def x; 1; end }).new", 1},
    };
    for (const auto &c : cases) {
        std::string code = std::string("o = Loom::SpritesOutputsArray.new; o << ") + c.push + "; o.length";
        EXPECT_EQ(eval(code), std::to_string(c.stored)) << c.push;
    }
    // An object with neither to_a nor primitive methods raises, unlike the nil and text that are
    // silently skipped above.
    EXPECT_EQ(eval("Loom::SpritesOutputsArray.new << Object.new").rfind("TypeError: ~Object~ does not look like a rendering primitive.", 0), 0u);
    // An Array that contains itself stops at the depth limit instead of overflowing the stack.
    EXPECT_EQ(eval("a = []; a << a; a << a; Loom::SpritesOutputsArray.new << a").rfind("ArgumentError", 0), 0u);
    EXPECT_EQ(eval("Loom::SpritesOutputsArray.new.resolved?").rfind("ArgumentError", 0), 0u);
    EXPECT_EQ(eval("Loom::SpritesOutputsArray.new.resolved?({})"), "true");
    // Text pushed to the debug outputs is stored as two entries, where the sprites array stores
    // none. The second eval is evaluated only when the check fails, to put a Ruby backtrace in the
    // message.
    EXPECT_EQ(eval("o = Loom::DebugOutputsArray.new; o << 'watch me'; o.length"), "2") << eval("begin; o = Loom::DebugOutputsArray.new; o << 'watch me'; rescue Exception => e; e.backtrace.inspect; end");
    EXPECT_EQ(eval("(Loom::SpritesOutputsArray.new + [])").rfind("RuntimeError: * ERROR:\nThe + has been deprecated", 0), 0u);
}

}  // namespace
