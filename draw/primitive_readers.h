// Primitive readers and packers: Ruby values to scene records. The packers convert every
// value with the scene format's rules and defaults (scene/scene_format.def); the readers
// collect a primitive's values from a Hash, an object's instance variables or its methods.
#pragma once
#include <cstdint>
#include <mruby.h>

#include "scene/scene_format.h"
#include "scene/render_view.h"
#include "scene/threadstream.h"

struct hd_atlas_entry;

// ---- value conversion -------------------------------------------------------------------

// An Integer as a float, a Float rounded to single precision, anything else the default.
float draw_value_f32(mrb_value v, float fallback);
// An Integer's low 32 bits, a Float truncated toward zero, anything else the default.
int32_t draw_value_i32(mrb_value v, int32_t fallback);
bool draw_value_is_number(mrb_value v);
// nil passes; an Integer or Float passes when it is not 0 after truncation; anything else fails.
bool draw_alpha_passes(mrb_value a);
// v when it is a number, else the Integer fallback (writers whose defaults differ from the table's).
mrb_value draw_number_or(mrb_state *mrb, mrb_value v, int32_t fallback);

// A text to pack: len -1 is the absent string.
struct draw_text {
    const char *ptr;
    int32_t len;
};
draw_text draw_text_absent();
draw_text draw_text_of(const char *cstr);
// A String's bytes, a Symbol's name; anything else gives the fallback.
draw_text draw_text_from_value(mrb_state *mrb, mrb_value v, draw_text fallback);

// Packs one record of the table: values[k] feeds numeric field k (converted by its type with
// its default), texts[k] feeds text field k. Nothing is packed unless the whole record fits.
void draw_pack_record(ThreadStream *stream, int32_t tag, const mrb_value *values, const draw_text *texts);

// ---- packers ----------------------------------------------------------------------------

// Argument slots, in the order of the Hash readers and the longest natives.
enum draw_sprite_arg {
    DRAW_SPRITE_X, DRAW_SPRITE_Y, DRAW_SPRITE_W, DRAW_SPRITE_H, DRAW_SPRITE_PATH, DRAW_SPRITE_ANGLE,
    DRAW_SPRITE_A, DRAW_SPRITE_R, DRAW_SPRITE_G, DRAW_SPRITE_B, DRAW_SPRITE_TILE_X, DRAW_SPRITE_TILE_Y,
    DRAW_SPRITE_TILE_W, DRAW_SPRITE_TILE_H, DRAW_SPRITE_FLIP_HORIZONTALLY, DRAW_SPRITE_FLIP_VERTICALLY,
    DRAW_SPRITE_ANGLE_ANCHOR_X, DRAW_SPRITE_ANGLE_ANCHOR_Y, DRAW_SPRITE_SOURCE_X, DRAW_SPRITE_SOURCE_Y,
    DRAW_SPRITE_SOURCE_W, DRAW_SPRITE_SOURCE_H, DRAW_SPRITE_BLENDMODE_ENUM, DRAW_SPRITE_ANCHOR_X,
    DRAW_SPRITE_ANCHOR_Y, DRAW_SPRITE_SCALE_QUALITY_ENUM, DRAW_SPRITE_BLENDMODE, DRAW_SPRITE_ARG_COUNT
};

enum draw_triangle_arg {
    DRAW_TRIANGLE_X, DRAW_TRIANGLE_Y, DRAW_TRIANGLE_X2, DRAW_TRIANGLE_Y2, DRAW_TRIANGLE_X3, DRAW_TRIANGLE_Y3,
    DRAW_TRIANGLE_R, DRAW_TRIANGLE_G, DRAW_TRIANGLE_B, DRAW_TRIANGLE_A, DRAW_TRIANGLE_PATH,
    DRAW_TRIANGLE_SOURCE_X, DRAW_TRIANGLE_SOURCE_Y, DRAW_TRIANGLE_SOURCE_X2, DRAW_TRIANGLE_SOURCE_Y2,
    DRAW_TRIANGLE_SOURCE_X3, DRAW_TRIANGLE_SOURCE_Y3, DRAW_TRIANGLE_BLENDMODE_ENUM, DRAW_TRIANGLE_R2,
    DRAW_TRIANGLE_G2, DRAW_TRIANGLE_B2, DRAW_TRIANGLE_A2, DRAW_TRIANGLE_R3, DRAW_TRIANGLE_G3, DRAW_TRIANGLE_B3,
    DRAW_TRIANGLE_A3, DRAW_TRIANGLE_BLENDMODE, DRAW_TRIANGLE_ARG_COUNT
};

enum draw_label_arg {
    DRAW_LABEL_X, DRAW_LABEL_Y, DRAW_LABEL_Z, DRAW_LABEL_TEXT, DRAW_LABEL_FONT, DRAW_LABEL_SIZE_ENUM,
    DRAW_LABEL_ALIGNMENT_ENUM, DRAW_LABEL_R, DRAW_LABEL_G, DRAW_LABEL_B, DRAW_LABEL_A,
    DRAW_LABEL_VERTICAL_ALIGNMENT_ENUM, DRAW_LABEL_BLENDMODE_ENUM, DRAW_LABEL_SIZE_PX, DRAW_LABEL_ANCHOR_X,
    DRAW_LABEL_ANCHOR_Y, DRAW_LABEL_SCALE_QUALITY_ENUM, DRAW_LABEL_ARG_COUNT
};

enum draw_line_arg {
    DRAW_LINE_X, DRAW_LINE_Y, DRAW_LINE_W, DRAW_LINE_H, DRAW_LINE_X2, DRAW_LINE_Y2, DRAW_LINE_R, DRAW_LINE_G,
    DRAW_LINE_B, DRAW_LINE_A, DRAW_LINE_BLENDMODE_ENUM, DRAW_LINE_ARG_COUNT
};

// The texture scale the render thread currently uses (100 without a render context).
int32_t draw_texture_scale_enum();
// The atlas entry of a String path, or nullptr (Symbols and other values are never looked up).
const hd_atlas_entry *draw_atlas_lookup(mrb_value path);

// A sprite record's values from a sprite's arguments (DRAW_SPRITE_ARG_COUNT): nil everywhere
// but the fields that take an argument unchanged (position, size, angle, colour, tile, source,
// flips, angle anchor and blendmode_enum); the caller fills the rest.
void draw_sprite_values_from_args(mrb_value *values /* SCENE_SPRITE_FIELD_COUNT */, const mrb_value *args);
// Sprite (tag 2): z, angle_x, angle_y 0; a nil scale_quality_enum packs the cvar; a nil
// blendmode packs -1. Nothing while an exception is pending in the interpreter (it is logged).
void threadstream_ruby_pack_sprite(ThreadStream *stream, const hd_atlas_entry *atlas, int32_t texture_scale_enum,
                                   mrb_state *mrb, const mrb_value *args /* DRAW_SPRITE_ARG_COUNT */);
// Triangle (tag 19): z, z2, z3 0; colours of corners 2 and 3 default to the first corner's.
void threadstream_ruby_pack_triangle(ThreadStream *stream, const hd_atlas_entry *atlas, int32_t texture_scale_enum,
                                     mrb_state *mrb, const mrb_value *args /* DRAW_TRIANGLE_ARG_COUNT */);
// Line (tag 4): a nil y2 makes the end point x + w, y + h. No alpha gate.
void threadstream_ruby_pack_line(ThreadStream *stream, mrb_state *mrb, const mrb_value *args /* DRAW_LINE_ARG_COUNT */);
// Label (tag 3): text through to_s unless a String; a nil font is the absent string.
void threadstream_ruby_pack_label(ThreadStream *stream, mrb_state *mrb, const mrb_value *args /* DRAW_LABEL_ARG_COUNT */);
// Accessibility nodes (tag 22) from an Array of Hashes.
void threadstream_ruby_pack_a11ys(ThreadStream *stream, mrb_state *mrb, mrb_value nodes);
// Interns the keys the readers and the shader record use (every VM boot).
void threadstream_ruby_precache_symbols(mrb_state *mrb);

// ---- readers ----------------------------------------------------------------------------

void draw_sprite_from_hash(mrb_state *mrb, mrb_value hash);
// The sprite reader for the common case, safe to run unprotected: a Hash of up to 16 entries that
// is not a triangle, with no exception pending, is packed exactly as draw_sprite_from_hash packs
// it, with no Ruby call, no allocation and nothing that can raise. False (nothing packed) for any
// other value: the caller takes the full, protected route.
bool draw_sprite_from_plain_hash(mrb_state *mrb, mrb_value hash);
void draw_sprite_from_ivars(mrb_state *mrb, mrb_value obj);
void draw_sprite_from_strict_entity(mrb_state *mrb, mrb_value obj);
void draw_sprite_from_object(mrb_state *mrb, mrb_value obj);
void draw_label_from_hash(mrb_state *mrb, mrb_value hash);
void draw_label_from_object(mrb_state *mrb, mrb_value obj);
void draw_line_from_hash(mrb_state *mrb, mrb_value hash);
void draw_line_from_object(mrb_state *mrb, mrb_value obj);
// True when obj's class defines or inherits draw_override; then calls it with the game's FFI::Draw.
bool draw_call_override(mrb_state *mrb, mrb_value obj);

// The game whose FFI::Draw object draw_override receives (bound by draw_bind_game).
void primitive_readers_bind(const struct game *g);
// The view of the render context the draw module reads (texture scale, origin, logical size,
// global tick), bound at boot; null without a renderer (the defaults are used).
extern render_view *draw_view;
void draw_bind_view(render_view *view);

// Symbols of the draw module that the engine's boot caches do not hold.
#define DRAW_SYMBOLS(X)                                                                                     \
    X(dxil_path, "dxil_path") X(msl_path, "msl_path") X(spv_path, "spv_path")                              \
    X(compiled_global_at, "compiled_global_at") X(textures, "textures") X(uniforms, "uniforms")            \
    X(type, "type") X(value, "value") X(int, "int") X(float, "float") X(num_samplers, "num_samplers")      \
    X(num_uniform_buffers, "num_uniform_buffers") X(disabled, "disabled")                                  \
    X(compilation_succeeded, "compilation_succeeded") X(puts, "puts") X(path, "path")                      \
    X(mark_and_id_bang, "mark_and_id!") X(array_primitive_p, "array_primitive?") X(to_a, "to_a")           \
    X(pending, "pending") X(x, "x") X(text, "text") X(draw_override, "draw_override") X(to_s, "to_s")        \
    X(primitive_marker, "primitive_marker") X(z, "z")
#define DRAW_SYMBOL_DECLARE(c, r) extern mrb_sym draw_sym_##c;
DRAW_SYMBOLS(DRAW_SYMBOL_DECLARE)
#undef DRAW_SYMBOL_DECLARE
