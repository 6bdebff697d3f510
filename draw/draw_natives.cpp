// FFI::Draw: one native per primitive and argument shape. Each reads its arguments, applies
// the alpha gate, packs one record into the current scene and returns nil; values that do not
// convert take the field's default, so only the argument reader raises. Also the natives of the
// outputs arrays (draw/outputs_array).
#include "draw/draw_natives.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <cstring>

#include "draw/outputs_array.h"
#include "draw/primitive_readers.h"
#include "draw/scene_builder.h"
#include "draw/shader_tools.h"
#include "draw/window_natives.h"
#include "host/ruby_call.h"

// Binds drawing, outputs-array and shader-tool functions to Ruby methods. A typical drawing native
// reads its arguments with draw_read_args, puts them into slots named by the record or packer
// enums, and hands them on for current_scene_stream, the stream shared by the natives here. When
// that stream is null nothing is packed, but the arguments have been read by then, so wrong ones
// still raise. draw_natives_define must run before Ruby code calls any of these methods;
// draw_natives_define_shader_tools adds the shader methods to a class it is given.
enum { DRAW_MAX_ARGS = 26 };

// Reads up to 26 arguments with the interpreter's reader and a fixed format; "b" arguments
// come back as true or false.
static void draw_read_args(mrb_state *mrb, const char *format, mrb_value *out)
{
    // The formats used here take one pointer per letter ("o", "S" and "b"), so letter i and
    // argument i share an index. A letter that needs two pointers, such as "s", would shift all
    // that follow.
    void *p[DRAW_MAX_ARGS];
    mrb_bool flags[DRAW_MAX_ARGS];
    size_t n = strlen(format);
    for (int i = 0; i < DRAW_MAX_ARGS; i++) {
        out[i] = mrb_nil_value();
        // "b" writes an mrb_bool, not an mrb_value, so it gets its own array. Slots past the end
        // of the format stay nil, and callers count on that.
        p[i] = (i < (int)n && format[i] == 'b') ? (void *)&flags[i] : (void *)&out[i];
    }
    // mrb_get_args takes as many pointers as the format asks for and ignores the rest, so one call
    // serves every format of up to 26 letters.
    mrb_get_args(mrb, format, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13],
                 p[14], p[15], p[16], p[17], p[18], p[19], p[20], p[21], p[22], p[23], p[24], p[25]);
    for (size_t i = 0; i < n && i < DRAW_MAX_ARGS; i++)
        if (format[i] == 'b') out[i] = mrb_bool_value(flags[i]);
}

// A String argument read as "o": nil stays nil, anything else goes through the interpreter's
// String-to-C-string conversion (which raises TypeError for what it cannot convert).
static mrb_value draw_optional_string(mrb_state *mrb, mrb_value v)
{
    if (mrb_nil_p(v)) return v;
    // The conversion may put a different String into v, so callers must go on with the returned
    // value and not with their own.
    mrb_string_value_cstr(mrb, &v);
    return v;
}

// Gives each slot a defined value before a caller sets the ones it has. The returned nil carries
// no meaning.
static mrb_value draw_nil_array_fill(mrb_value *v, int count)
{
    for (int k = 0; k < count; k++) v[k] = mrb_nil_value();
    return mrb_nil_value();
}

// ---- solids and borders -----------------------------------------------------------------

// x, y, w, h, r, g, b, a, then optionally blendmode_enum, z, anchor_x, anchor_y.
static void pack_rect(mrb_state *mrb, int32_t tag, const mrb_value *a, mrb_value blendmode_enum, mrb_value z,
                      mrb_value anchor_x, mrb_value anchor_y)
{
    if (!current_scene_stream || !draw_alpha_passes(a[7])) return;
    // v starts uninitialised, so a field added to the solid record needs a value here as well.
    // Borders use the same field layout and differ by tag alone.
    mrb_value v[SCENE_SOLID_FIELD_COUNT];
    v[SCENE_SOLID_x] = a[0];
    v[SCENE_SOLID_y] = a[1];
    v[SCENE_SOLID_z] = z;
    v[SCENE_SOLID_w] = a[2];
    v[SCENE_SOLID_h] = a[3];
    v[SCENE_SOLID_r] = a[4];
    v[SCENE_SOLID_g] = a[5];
    v[SCENE_SOLID_b] = a[6];
    v[SCENE_SOLID_a] = a[7];
    v[SCENE_SOLID_blendmode_enum] = blendmode_enum;
    v[SCENE_SOLID_anchor_x] = anchor_x;
    v[SCENE_SOLID_anchor_y] = anchor_y;
    draw_pack_record(current_scene_stream, tag, v, nullptr);
}

static mrb_value ffi_draw_draw_solid(mrb_state *mrb, mrb_value self)
{
    mrb_value a[DRAW_MAX_ARGS];
    draw_read_args(mrb, "oooooooo", a);
    // Eight arguments end at alpha; the blend mode, z and both anchors go in as nil.
    pack_rect(mrb, SCENE_TAG_SOLID, a, mrb_nil_value(), mrb_nil_value(), mrb_nil_value(), mrb_nil_value());
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_solid_2(mrb_state *mrb, mrb_value self)
{
    mrb_value a[DRAW_MAX_ARGS];
    draw_read_args(mrb, "ooooooooo", a);
    pack_rect(mrb, SCENE_TAG_SOLID, a, a[8], mrb_nil_value(), mrb_nil_value(), mrb_nil_value());
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_solid_3(mrb_state *mrb, mrb_value self)
{
    mrb_value a[DRAW_MAX_ARGS];
    draw_read_args(mrb, "ooooooooooo", a);
    // Goes through draw_pack_solid and not pack_rect, so a change to the checks in pack_rect does
    // not reach this native.
    draw_pack_solid(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_vr_solid(mrb_state *mrb, mrb_value self)
{
    mrb_value a[DRAW_MAX_ARGS];
    draw_read_args(mrb, "oooooooooo", a);
    // The tenth argument is z here, whereas draw_border_3 has anchor_x in that place.
    pack_rect(mrb, SCENE_TAG_SOLID, a, a[8], a[9], mrb_nil_value(), mrb_nil_value());
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_border(mrb_state *mrb, mrb_value self)
{
    mrb_value a[DRAW_MAX_ARGS];
    draw_read_args(mrb, "oooooooo", a);
    pack_rect(mrb, SCENE_TAG_BORDER, a, mrb_nil_value(), mrb_nil_value(), mrb_nil_value(), mrb_nil_value());
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_border_2(mrb_state *mrb, mrb_value self)
{
    mrb_value a[DRAW_MAX_ARGS];
    draw_read_args(mrb, "ooooooooo", a);
    pack_rect(mrb, SCENE_TAG_BORDER, a, a[8], mrb_nil_value(), mrb_nil_value(), mrb_nil_value());
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_border_3(mrb_state *mrb, mrb_value self)
{
    mrb_value a[DRAW_MAX_ARGS];
    draw_read_args(mrb, "ooooooooooo", a);
    // Arguments ten and eleven are the anchors; z has no argument in this shape and stays nil.
    pack_rect(mrb, SCENE_TAG_BORDER, a, a[8], mrb_nil_value(), a[9], a[10]);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_vr_border(mrb_state *mrb, mrb_value self)
{
    mrb_value a[DRAW_MAX_ARGS];
    draw_read_args(mrb, "oooooooooo", a);
    pack_rect(mrb, SCENE_TAG_BORDER, a, a[8], a[9], mrb_nil_value(), mrb_nil_value());
    return mrb_nil_value();
}

// ---- lines ------------------------------------------------------------------------------

// x, y, x2, y2, r, g, b, a[, blendmode_enum] through the line packer, without w and h.
static void pack_line_args(mrb_state *mrb, const mrb_value *a, mrb_value blendmode_enum)
{
    if (!current_scene_stream || !draw_alpha_passes(a[7])) return;
    mrb_value l[DRAW_LINE_ARG_COUNT];
    // The packer reads every slot, so the ones this shape lacks, w and h among them, have to be
    // nil and not stack garbage.
    draw_nil_array_fill(l, DRAW_LINE_ARG_COUNT);
    l[DRAW_LINE_X] = a[0];
    l[DRAW_LINE_Y] = a[1];
    l[DRAW_LINE_X2] = a[2];
    l[DRAW_LINE_Y2] = a[3];
    l[DRAW_LINE_R] = a[4];
    l[DRAW_LINE_G] = a[5];
    l[DRAW_LINE_B] = a[6];
    l[DRAW_LINE_A] = a[7];
    l[DRAW_LINE_BLENDMODE_ENUM] = blendmode_enum;
    threadstream_ruby_pack_line(current_scene_stream, mrb, l);
}

static mrb_value ffi_draw_draw_line(mrb_state *mrb, mrb_value self)
{
    mrb_value a[DRAW_MAX_ARGS];
    draw_read_args(mrb, "oooooooo", a);
    pack_line_args(mrb, a, mrb_nil_value());
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_line_2(mrb_state *mrb, mrb_value self)
{
    mrb_value a[DRAW_MAX_ARGS];
    draw_read_args(mrb, "ooooooooo", a);
    pack_line_args(mrb, a, a[8]);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_vr_line(mrb_state *mrb, mrb_value self)
{
    mrb_value a[DRAW_MAX_ARGS];
    draw_read_args(mrb, "oooooooooo", a);
    if (!current_scene_stream || !draw_alpha_passes(a[7])) return mrb_nil_value();
    // Filled by position in record order, so z, the last argument, moves up to index 2 and x2
    // follows at 3. The assertion below stops the build if those fields move.
    mrb_value v[SCENE_LINE_FIELD_COUNT] = {a[0], a[1], a[9], a[2], a[3], a[4], a[5], a[6], a[7], a[8]};
    static_assert(SCENE_LINE_z == 2 && SCENE_LINE_x2 == 3 && SCENE_LINE_blendmode_enum == 9, "line layout");
    draw_pack_record(current_scene_stream, SCENE_TAG_LINE, v, nullptr);
    return mrb_nil_value();
}

// ---- sprites ----------------------------------------------------------------------------

// The sprite natives take prefixes of draw_sprite_6's arguments, which are the packer's slots.
static void pack_sprite_prefix(mrb_state *mrb, const char *format)
{
    // The format decides both how many arguments Ruby must pass and how many slots are filled.
    // "ooooSoo" fills slots 0 to 6 and leaves the others nil.
    mrb_value a[DRAW_MAX_ARGS];
    draw_read_args(mrb, format, a);
    if (!current_scene_stream) return;
    mrb_value s[DRAW_SPRITE_ARG_COUNT];
    draw_nil_array_fill(s, DRAW_SPRITE_ARG_COUNT);
    size_t n = strlen(format);
    for (size_t k = 0; k < n && k < DRAW_SPRITE_ARG_COUNT; k++) s[k] = a[k];
    // The atlas lookup needs the path, so it comes after the slots are filled. The "S" in each
    // format has already made sure that the path is a String.
    threadstream_ruby_pack_sprite(current_scene_stream, draw_atlas_lookup(s[DRAW_SPRITE_PATH]), draw_texture_scale_enum(),
                                  mrb, s);
}

static mrb_value ffi_draw_draw_sprite(mrb_state *mrb, mrb_value self)
{
    pack_sprite_prefix(mrb, "ooooS");
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_sprite_2(mrb_state *mrb, mrb_value self)
{
    pack_sprite_prefix(mrb, "ooooSoo");
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_sprite_3(mrb_state *mrb, mrb_value self)
{
    // The two "b" letters, at indexes 14 and 15, turn whatever is passed into true or false, so a
    // nil given there arrives as false.
    pack_sprite_prefix(mrb, "ooooSooooooooobboooooo");
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_sprite_4(mrb_state *mrb, mrb_value self)
{
    pack_sprite_prefix(mrb, "ooooSooooooooobbooooooo");
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_sprite_5(mrb_state *mrb, mrb_value self)
{
    pack_sprite_prefix(mrb, "ooooSooooooooobbooooooooo");
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_sprite_6(mrb_state *mrb, mrb_value self)
{
    // Uses all 26 argument slots. A longer shape would need a larger DRAW_MAX_ARGS and more
    // pointers in the mrb_get_args call.
    pack_sprite_prefix(mrb, "ooooSooooooooobboooooooooo");
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_vr_sprite(mrb_state *mrb, mrb_value self)
{
    mrb_value a[DRAW_MAX_ARGS];
    draw_read_args(mrb, "ooooSooooooooobboooooooooo", a);
    if (!current_scene_stream || !draw_alpha_passes(a[DRAW_SPRITE_A])) return mrb_nil_value();
    // texts is indexed by the same field numbers as v. Only the path entry is set, as the other
    // fields take their values from v.
    draw_text texts[SCENE_SPRITE_FIELD_COUNT];
    texts[SCENE_SPRITE_path] = draw_text_from_value(mrb, a[DRAW_SPRITE_PATH], draw_text_of("solid"));
    mrb_value v[SCENE_SPRITE_FIELD_COUNT];
    draw_sprite_values_from_args(v, a);
    // The last three arguments have their own meaning in this shape. They are stored after the
    // shared mapping, so they stand whatever it put into these fields.
    v[SCENE_SPRITE_z] = a[23];
    v[SCENE_SPRITE_angle_x] = a[24];
    v[SCENE_SPRITE_angle_y] = a[25];
    draw_pack_record(current_scene_stream, SCENE_TAG_SPRITE, v, texts);
    return mrb_nil_value();
}

// ---- labels -----------------------------------------------------------------------------

// Arguments of draw_label_5 in order, mapped to the label packer's slots.
static const int8_t label_native_slots[15] = {
    DRAW_LABEL_X, DRAW_LABEL_Y, DRAW_LABEL_TEXT, DRAW_LABEL_SIZE_ENUM, DRAW_LABEL_ALIGNMENT_ENUM,
    DRAW_LABEL_R, DRAW_LABEL_G, DRAW_LABEL_B, DRAW_LABEL_A, DRAW_LABEL_FONT,
    DRAW_LABEL_VERTICAL_ALIGNMENT_ENUM, DRAW_LABEL_BLENDMODE_ENUM, DRAW_LABEL_SIZE_PX, DRAW_LABEL_ANCHOR_X,
    DRAW_LABEL_ANCHOR_Y,
};

// Serves the whole label family: each shape is a prefix of label_native_slots, and the VR shape
// has z added at its end.
static void pack_label_prefix(mrb_state *mrb, const char *format, bool vr)
{
    mrb_value a[DRAW_MAX_ARGS];
    draw_read_args(mrb, format, a);
    // Index 9 is the font in every label format. It is converted before the scene check, so a font
    // of the wrong type raises even when nothing is being drawn.
    a[9] = draw_optional_string(mrb, a[9]);
    if (!current_scene_stream) return;
    mrb_value l[DRAW_LABEL_ARG_COUNT];
    draw_nil_array_fill(l, DRAW_LABEL_ARG_COUNT);
    size_t n = strlen(format);
    // The VR label's last argument is z, after draw_label_3's twelve.
    size_t given = vr ? n - 1 : n;
    // For the VR label n is 13 and given is 12, so a[12] goes to z. Without the shorter count the
    // loop would also store it as size_px, which is what index 12 means in draw_label_4.
    for (size_t k = 0; k < given && k < 15; k++) l[label_native_slots[k]] = a[k];
    if (vr) l[DRAW_LABEL_Z] = a[n - 1];
    threadstream_ruby_pack_label(current_scene_stream, mrb, l);
}

static mrb_value ffi_draw_draw_label(mrb_state *mrb, mrb_value self)
{
    // Ten arguments, ending with the font. The next shapes add the vertical alignment, the blend
    // mode, the size in pixels and then both anchors together.
    pack_label_prefix(mrb, "ooSooooooo", false);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_label_2(mrb_state *mrb, mrb_value self)
{
    pack_label_prefix(mrb, "ooSoooooooo", false);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_label_3(mrb_state *mrb, mrb_value self)
{
    pack_label_prefix(mrb, "ooSooooooooo", false);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_label_4(mrb_state *mrb, mrb_value self)
{
    pack_label_prefix(mrb, "ooSoooooooooo", false);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_label_5(mrb_state *mrb, mrb_value self)
{
    pack_label_prefix(mrb, "ooSoooooooooooo", false);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_vr_label(mrb_state *mrb, mrb_value self)
{
    // The same format string as draw_label_4; the flag alone decides whether the thirteenth
    // argument is z or size_px.
    pack_label_prefix(mrb, "ooSoooooooooo", true);
    return mrb_nil_value();
}

// ---- triangles --------------------------------------------------------------------------

// x, y, x2, y2, x3, y3, r, g, b, a, path, six source values, blendmode_enum, then optionally
// the eight colours of corners 2 and 3 (the packer's slots, in the same order).
static void pack_triangle_args(mrb_state *mrb, const char *format)
{
    mrb_value a[DRAW_MAX_ARGS];
    draw_read_args(mrb, format, a);
    // The conversion runs before the scene check, so a bad path raises in either case. It also has
    // to come before the copy into t, which must get the converted String.
    a[DRAW_TRIANGLE_PATH] = draw_optional_string(mrb, a[DRAW_TRIANGLE_PATH]);
    if (!current_scene_stream) return;
    mrb_value t[DRAW_TRIANGLE_ARG_COUNT];
    draw_nil_array_fill(t, DRAW_TRIANGLE_ARG_COUNT);
    size_t n = strlen(format);
    // Arguments and slots have the same order, so no mapping table is needed. With 18 arguments
    // the colours of corners 2 and 3 stay nil.
    for (size_t k = 0; k < n && k < DRAW_TRIANGLE_ARG_COUNT; k++) t[k] = a[k];
    // An untextured triangle's colour defaults to black, a textured one's to white.
    int32_t colour = mrb_nil_p(t[DRAW_TRIANGLE_PATH]) ? 0 : 255;
    // A number that was passed is kept; the default replaces what is not a number. Leaving r, g
    // and b out with a path set gives 255 for each, and 0 without one.
    t[DRAW_TRIANGLE_R] = draw_number_or(mrb, t[DRAW_TRIANGLE_R], colour);
    t[DRAW_TRIANGLE_G] = draw_number_or(mrb, t[DRAW_TRIANGLE_G], colour);
    t[DRAW_TRIANGLE_B] = draw_number_or(mrb, t[DRAW_TRIANGLE_B], colour);
    threadstream_ruby_pack_triangle(current_scene_stream, nullptr, 100, mrb, t);
}

static mrb_value ffi_draw_draw_triangle(mrb_state *mrb, mrb_value self)
{
    pack_triangle_args(mrb, "oooooooooooooooooo");
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_triangle_2(mrb_state *mrb, mrb_value self)
{
    pack_triangle_args(mrb, "oooooooooooooooooooooooooo");
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_vr_triangle(mrb_state *mrb, mrb_value self)
{
    mrb_value a[DRAW_MAX_ARGS];
    draw_read_args(mrb, "ooooooooooooooooooooo", a);
    a[13] = draw_optional_string(mrb, a[13]);
    // Alpha is at index 12 here, after nine coordinates and r, g, b; the path follows at 13.
    if (!current_scene_stream || !draw_alpha_passes(a[12])) return mrb_nil_value();
    draw_text texts[SCENE_TRIANGLE_FIELD_COUNT];
    texts[SCENE_TRIANGLE_path] = draw_text_from_value(mrb, a[13], draw_text_of("pixel"));
    mrb_value v[SCENE_TRIANGLE_FIELD_COUNT];
    // This shape has no arguments for some of the record's fields, and those must be nil when the
    // record is packed.
    draw_nil_array_fill(v, SCENE_TRIANGLE_FIELD_COUNT);
    // x, y, z, x2, y2, z2, x3, y3, z3 are the record's first nine fields in argument order.
    for (int k = 0; k < 9; k++) v[k] = a[k];
    // The default is 0 with or without a path, unlike in pack_triangle_args, where a path makes it
    // 255.
    v[SCENE_TRIANGLE_r] = draw_number_or(mrb, a[9], 0);
    v[SCENE_TRIANGLE_g] = draw_number_or(mrb, a[10], 0);
    v[SCENE_TRIANGLE_b] = draw_number_or(mrb, a[11], 0);
    v[SCENE_TRIANGLE_a] = a[12];
    // Copies arguments 14 to 19 into six neighbouring fields, so the source fields must stay
    // together in the record and in this order.
    for (int k = 0; k < 6; k++) v[SCENE_TRIANGLE_source_x + k] = a[14 + k];
    v[SCENE_TRIANGLE_blendmode_enum] = a[20];
    draw_pack_record(current_scene_stream, SCENE_TAG_TRIANGLE, v, texts);
    return mrb_nil_value();
}

// ---- screenshots ------------------------------------------------------------------------

static mrb_value ffi_draw_draw_screenshot(mrb_state *mrb, mrb_value self)
{
    mrb_value a[DRAW_MAX_ARGS];
    // The format makes Ruby pass 22 arguments, of which the record below takes the first ten.
    draw_read_args(mrb, "Sooooooooooooobboooooo", a);
    if (!current_scene_stream) return mrb_nil_value();
    draw_text texts[SCENE_SCREENSHOT_FIELD_COUNT];
    texts[SCENE_SCREENSHOT_path] = draw_text_from_value(mrb, a[0], draw_text_of(""));
    // path, x, y, w, h, tolerance, a, r, g, b: the record keeps r, g, b, a in colour order.
    mrb_value v[SCENE_SCREENSHOT_FIELD_COUNT] = {mrb_nil_value(), a[1], a[2], a[3], a[4], a[5], a[7], a[8], a[9], a[6]};
    draw_pack_record(current_scene_stream, SCENE_TAG_SCREENSHOT, v, texts);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw(mrb_state *mrb, mrb_value self)
{
    // An empty format makes mruby raise when any argument is passed.
    mrb_get_args(mrb, "");
    draw_build_bound_scene();
    return mrb_nil_value();
}

// ---- the sprite and label readers ---------------------------------------------------------

static mrb_value ffi_draw_draw_sprite_hash(mrb_state *mrb, mrb_value self)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    // Anything that is not a Hash is ignored without an error, and so is a call made while there
    // is no scene.
    if (current_scene_stream && mrb_hash_p(v)) draw_sprite_from_hash(mrb, v);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_sprite_ivar(mrb_state *mrb, mrb_value self)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    // Takes any object, with no type test here: the reader gets the value as it came.
    if (current_scene_stream) draw_sprite_from_ivars(mrb, v);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_label_ivar(mrb_state *mrb, mrb_value self)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    if (current_scene_stream) draw_label_from_object(mrb, v);
    return mrb_nil_value();
}

// ---- Loom::OutputsArray ----------------------------------------------------------------------

static mrb_value loom_outputs_array_resolved_p(mrb_state *mrb, mrb_value self)
{
    mrb_value o;
    mrb_get_args(mrb, "o", &o);
    return mrb_bool_value(is_render_primitive(mrb, o));
}

static mrb_value loom_outputs_array_add_dwim(mrb_state *mrb, mrb_value self)
{
    mrb_value o;
    mrb_get_args(mrb, "o", &o);
    outputs_array_flatten_push(mrb, self, o);
    // Returning self lets Ruby code chain further calls on the same array.
    return self;
}

// ---- the runtime's shader tools (draw/shader_tools) -------------------------------------------

static mrb_value shadertools_step_value(mrb_state *mrb, const shadertools_step *r)
{
    // A step that never ran is nil, which sets it apart from one that ran and printed nothing:
    // that one is [output, exit status, error], with an empty String first. mrb_str_new copies the
    // bytes, so the caller can free r->output afterwards.
    if (!r->ran) return mrb_nil_value();
    mrb_value parts[3] = {mrb_str_new(mrb, r->output ? r->output : "", r->output ? (mrb_int)r->len : 0),
                          mrb_fixnum_value(r->exit_status), r->error ? mrb_str_new_cstr(mrb, r->error) : mrb_nil_value()};
    return mrb_ary_new_from_values(mrb, 3, parts);
}

// Reads an Array of Strings without NUL bytes into a nullptr-terminated SDL_malloc'd list
// pointing into the Strings; raises otherwise (before anything is allocated).
static const char **shadertools_argv(mrb_state *mrb, mrb_value list)
{
    mrb_int argc = RARRAY_LEN(list);
    if (argc == 0) mrb_raise(mrb, E_ARGUMENT_ERROR, "__shader_tool__ needs the program to run");
    // mrb_raise leaves the function by a jump, so nothing after it can clean up. Checking each
    // element first keeps argv from leaking on a bad one.
    for (mrb_int i = 0; i < argc; i++) {
        mrb_value arg = RARRAY_PTR(list)[i];
        if (!mrb_string_p(arg)) mrb_raise(mrb, E_TYPE_ERROR, "__shader_tool__ takes an Array of Strings");
        mrb_string_value_cstr(mrb, &arg);  // raises for a String holding a NUL byte
    }
    // The zeroed extra element is the nullptr that ends the list: two arguments take three slots.
    // The caller frees the list with SDL_free but not the strings, which belong to Ruby.
    const char **argv = (const char **)SDL_calloc((size_t)argc + 1, sizeof(char *));
    if (!argv) mrb_raise(mrb, E_RUNTIME_ERROR, "__shader_tool__: out of memory");
    for (mrb_int i = 0; i < argc; i++) argv[i] = RSTRING_CSTR(mrb, RARRAY_PTR(list)[i]);
    return argv;
}

// __shader_tool__(argv): one tool, bounded and capped like a compile's.
static mrb_value shadertools_tool(mrb_state *mrb, mrb_value self)
{
    mrb_value list;
    mrb_get_args(mrb, "A", &list);
    const char **argv = shadertools_argv(mrb, list);
    shadertools_step r;
    shadertools_run_tool(argv, &r);
    // Freed before the Ruby values are built, as building them can raise and skip the lines after
    // it.
    SDL_free(argv);
    mrb_value result = shadertools_step_value(mrb, &r);
    // The String made above holds its own copy of the output.
    SDL_free(r.output);
    return result;
}

// __shader_compile_start__(path)
static mrb_value shadertools_compile_start_native(mrb_state *mrb, mrb_value self)
{
    const char *path = nullptr;
    mrb_get_args(mrb, "z", &path);
    // Refuses the path before a job is started, so this error leaves nothing to finish.
    if (!shadertools_hlsl_path_ok(path)) mrb_raise(mrb, E_ARGUMENT_ERROR, "a shader is a relative .hlsl path inside the game");
    const char *refusal = nullptr;
    int32_t id = shadertools_compile_start(path, &refusal);
    // An id of 0 means that no job was started, and refusal then holds the reason. Other ids go
    // back to Ruby for the result and finish calls.
    if (!id) mrb_raise(mrb, E_RUNTIME_ERROR, refusal);
    return mrb_fixnum_value(id);
}

static mrb_value shadertools_result_value(mrb_state *mrb, const shadertools_result *job)
{
    mrb_value inputs = mrb_nil_value();
    // A negative count becomes nil, while a count of zero becomes an empty Array, so Ruby can tell
    // the two apart.
    if (job->input_count >= 0) {
        inputs = mrb_ary_new_capa(mrb, job->input_count);
        for (int i = 0; i < job->input_count; i++) {
            const shadertools_input &in = job->inputs[i];
            const char *name = shadertools_input_name(in.semantic);
            // Each input becomes [location, semantic, name]. An empty semantic and a missing name
            // are passed as nil.
            mrb_value triple[3] = {mrb_fixnum_value(in.location),
                                   in.semantic[0] ? mrb_str_new_cstr(mrb, in.semantic) : mrb_nil_value(),
                                   name ? mrb_str_new_cstr(mrb, name) : mrb_nil_value()};
            mrb_ary_push(mrb, inputs, mrb_ary_new_from_values(mrb, 3, triple));
        }
    }
    // Ruby reads these five by position: the glslang, reflection and GLSL steps, then the inputs
    // and the number of outputs. Changing the order breaks the Ruby side.
    mrb_value parts[5] = {shadertools_step_value(mrb, &job->steps[SHADERTOOLS_STEP_GLSLANG]),
                          shadertools_step_value(mrb, &job->steps[SHADERTOOLS_STEP_REFLECT]),
                          shadertools_step_value(mrb, &job->steps[SHADERTOOLS_STEP_GLSL]), inputs,
                          mrb_fixnum_value(job->output_count)};
    return mrb_ary_new_from_values(mrb, 5, parts);
}

// __shader_compile_result__(id, wait)
static mrb_value shadertools_compile_result_native(mrb_state *mrb, mrb_value self)
{
    mrb_int id = 0;
    mrb_bool wait = false;
    mrb_get_args(mrb, "ib", &id, &wait);
    shadertools_result job;
    // nil means that there is no result to hand out; job is read only after the call has returned
    // true.
    return shadertools_compile_result((int32_t)id, wait, &job) ? shadertools_result_value(mrb, &job) : mrb_nil_value();
}

// __shader_compile_finish__(id, commit)
static mrb_value shadertools_compile_finish_native(mrb_state *mrb, mrb_value self)
{
    mrb_int id = 0;
    mrb_bool commit = false;
    mrb_get_args(mrb, "ib", &id, &commit);
    return mrb_bool_value(shadertools_compile_finish((int32_t)id, commit));
}

// __shader_file_stamp__(path): the file's full-resolution modification time and size.
static mrb_value shadertools_file_stamp_native(mrb_state *mrb, mrb_value self)
{
    const char *path = nullptr;
    mrb_get_args(mrb, "z", &path);
    int64_t mtime_ns = 0, size = 0;
    // A file whose stamp cannot be read gives nil, so Ruby can test for it before taking the pair
    // apart.
    if (!shadertools_file_stamp(path, &mtime_ns, &size)) return mrb_nil_value();
    mrb_value pair[2] = {mrb_int_value(mrb, (mrb_int)mtime_ns), mrb_int_value(mrb, (mrb_int)size)};
    return mrb_ary_new_from_values(mrb, 2, pair);
}

// ---- registration -----------------------------------------------------------------------

struct draw_native {
    const char *name;
    mrb_func_t func;
    // The count given here should equal the length of the native's format: "ooooS" goes with
    // MRB_ARGS_REQ(5).
    mrb_aspec aspec;
};

// Natives listed here are bound by the loop in draw_natives_define. The Hash and instance-variable
// readers are bound by hand after it.
static const draw_native draw_natives[] = {
    {"draw", ffi_draw_draw, MRB_ARGS_NONE()},
    {"draw_solid", ffi_draw_draw_solid, MRB_ARGS_REQ(8)},
    {"draw_solid_2", ffi_draw_draw_solid_2, MRB_ARGS_REQ(9)},
    {"draw_solid_3", ffi_draw_draw_solid_3, MRB_ARGS_REQ(11)},
    {"draw_border", ffi_draw_draw_border, MRB_ARGS_REQ(8)},
    {"draw_border_2", ffi_draw_draw_border_2, MRB_ARGS_REQ(9)},
    {"draw_border_3", ffi_draw_draw_border_3, MRB_ARGS_REQ(11)},
    {"draw_line", ffi_draw_draw_line, MRB_ARGS_REQ(8)},
    {"draw_line_2", ffi_draw_draw_line_2, MRB_ARGS_REQ(9)},
    {"draw_sprite", ffi_draw_draw_sprite, MRB_ARGS_REQ(5)},
    {"draw_sprite_2", ffi_draw_draw_sprite_2, MRB_ARGS_REQ(7)},
    {"draw_sprite_3", ffi_draw_draw_sprite_3, MRB_ARGS_REQ(22)},
    {"draw_sprite_4", ffi_draw_draw_sprite_4, MRB_ARGS_REQ(23)},
    {"draw_sprite_5", ffi_draw_draw_sprite_5, MRB_ARGS_REQ(25)},
    {"draw_sprite_6", ffi_draw_draw_sprite_6, MRB_ARGS_REQ(26)},
    {"draw_label", ffi_draw_draw_label, MRB_ARGS_REQ(10)},
    {"draw_label_2", ffi_draw_draw_label_2, MRB_ARGS_REQ(11)},
    {"draw_label_3", ffi_draw_draw_label_3, MRB_ARGS_REQ(12)},
    {"draw_label_4", ffi_draw_draw_label_4, MRB_ARGS_REQ(13)},
    {"draw_label_5", ffi_draw_draw_label_5, MRB_ARGS_REQ(15)},
    {"draw_triangle", ffi_draw_draw_triangle, MRB_ARGS_REQ(18)},
    {"draw_triangle_2", ffi_draw_draw_triangle_2, MRB_ARGS_REQ(26)},
    {"draw_screenshot", ffi_draw_draw_screenshot, MRB_ARGS_REQ(22)},
    {"draw_vr_solid", ffi_draw_draw_vr_solid, MRB_ARGS_REQ(10)},
    {"draw_vr_border", ffi_draw_draw_vr_border, MRB_ARGS_REQ(10)},
    {"draw_vr_line", ffi_draw_draw_vr_line, MRB_ARGS_REQ(10)},
    {"draw_vr_sprite", ffi_draw_draw_vr_sprite, MRB_ARGS_REQ(26)},
    {"draw_vr_label", ffi_draw_draw_vr_label, MRB_ARGS_REQ(13)},
    {"draw_vr_triangle", ffi_draw_draw_vr_triangle, MRB_ARGS_REQ(21)},
};

// inspect and serialize both go through to_s, so changing to_s changes all three.
static const char draw_ruby_methods[] =
    "class FFI::Draw\n"
    "  def to_s; ''; end\n"
    "  def inspect; \"#{to_s}\"; end\n"
    "  def serialize; \"#{to_s}\"; end\n"
    "end\n";

void draw_natives_define(mrb_state *mrb)
{
    // The draw module's own symbols first: the natives below and the outputs arrays use them.
    threadstream_ruby_precache_symbols(mrb);
    struct RClass *ffi = mrb_define_module(mrb, "FFI");
    struct RClass *draw = mrb_define_class_under(mrb, ffi, "Draw", mrb->object_class);
    // The Ruby source loaded at the end reopens this class by name, so module and class must exist
    // by then.
    for (const draw_native &n : draw_natives) mrb_define_method(mrb, draw, n.name, n.func, n.aspec);
    mrb_define_method(mrb, draw, "draw_sprite_hash", ffi_draw_draw_sprite_hash, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, draw, "draw_sprite_ivar", ffi_draw_draw_sprite_ivar, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, draw, "draw_label_ivar", ffi_draw_draw_label_ivar, MRB_ARGS_REQ(1));
    window_natives_define(mrb, draw);
    struct RClass *outputs_array = outputs_array_init(mrb);
    // Without an outputs-array class its two methods are left out and the rest is still defined.
    if (outputs_array) {
        mrb_define_method(mrb, outputs_array, "resolved?", loom_outputs_array_resolved_p, MRB_ARGS_REQ(1));
        mrb_define_method(mrb, outputs_array, "add_dwim", loom_outputs_array_add_dwim, MRB_ARGS_REQ(1));
    }
    // Restoring the arena lets the collector free the temporary objects that loading the source
    // leaves behind.
    int ai = mrb_gc_arena_save(mrb);
    mrb_load_string(mrb, draw_ruby_methods);
    // mrb_load_string keeps an error in mrb->exc and does not raise it, so it has to be dealt with
    // here, before more Ruby code runs.
    ruby_report_pending(mrb, "defining FFI::Draw");
    mrb_gc_arena_restore(mrb, ai);
}

void draw_natives_define_shader_tools(mrb_state *mrb, struct RClass *runtime_class, const char *game_dir)
{
    // Runs even when there is no class to bind to, so the shader tools get their game directory in
    // either case.
    shadertools_boot(game_dir);
    if (!runtime_class) return;
    mrb_define_method(mrb, runtime_class, "__shader_tool__", shadertools_tool, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, runtime_class, "__shader_compile_start__", shadertools_compile_start_native, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, runtime_class, "__shader_compile_result__", shadertools_compile_result_native, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, runtime_class, "__shader_compile_finish__", shadertools_compile_finish_native, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, runtime_class, "__shader_file_stamp__", shadertools_file_stamp_native, MRB_ARGS_REQ(1));
}
