// Primitive readers and packers: one record per primitive, whether it comes from a native's
// arguments, a Hash, an object's instance variables or its methods.
#include "draw/primitive_readers.h"
#include "scene/scene_stream.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cmath>
#include <cstring>

// The game record for the FFI::Draw object handed in by the host, and the HD atlas the host reads at boot.
#include "host/game.h"
#include "host/log.h"
#include "host/metadata.h"
#include "host/ruby_call.h"
#include "host/ruby_hash.h"

// Converts a primitive, given as native arguments, a Hash, instance variables or methods, into one
// record of the scene stream. A reader gathers raw Ruby values into an array indexed by argument
// slot, a pack function moves the slots to record fields, and draw_pack_record converts and writes
// them by the scene layout. Sprites in plain Hashes can take a shorter way that fills the words
// from a plan made at boot, and both ways have to agree. Symbols, slot table and plan are static,
// so threadstream_ruby_precache_symbols must run for each VM before any reader.
#define DRAW_SYMBOL_DEFINE(c, r) mrb_sym draw_sym_##c;
// The same list is expanded again when the symbols are interned, so a symbol added to DRAW_SYMBOLS
// gets both its variable and its value.
DRAW_SYMBOLS(DRAW_SYMBOL_DEFINE)
#undef DRAW_SYMBOL_DEFINE

// Keys, instance variables and methods the readers use, in argument-slot order.
static const char *const sprite_keys[DRAW_SPRITE_ARG_COUNT] = {
    "x", "y", "w", "h", "path", "angle", "a", "r", "g", "b", "tile_x", "tile_y", "tile_w", "tile_h",
    "flip_horizontally", "flip_vertically", "angle_anchor_x", "angle_anchor_y", "source_x", "source_y",
    "source_w", "source_h", "blendmode_enum", "anchor_x", "anchor_y", "scale_quality_enum", "blendmode",
};
// The position of a name is its slot number, and the order differs between the tables: "a" is slot
// 6 for a sprite but slot 9 here, after r, g and b.
static const char *const triangle_keys[DRAW_TRIANGLE_ARG_COUNT] = {
    "x", "y", "x2", "y2", "x3", "y3", "r", "g", "b", "a", "path", "source_x", "source_y", "source_x2",
    "source_y2", "source_x3", "source_y3", "blendmode_enum", "r2", "g2", "b2", "a2", "r3", "g3", "b3", "a3",
    "blendmode",
};
static const char *const label_keys[DRAW_LABEL_ARG_COUNT] = {
    "x", "y", "z", "text", "font", "size_enum", "alignment_enum", "r", "g", "b", "a", "vertical_alignment_enum",
    "blendmode_enum", "size_px", "anchor_x", "anchor_y", "scale_quality_enum",
};
static const char *const line_keys[DRAW_LINE_ARG_COUNT] = {
    "x", "y", "w", "h", "x2", "y2", "r", "g", "b", "a", "blendmode_enum",
};

// For slot k, syms[k] serves both as Hash key and as method name, and ivs[k] is the same name with
// "@" in front. Labels and lines have no ivs because they are read from Hashes and methods only.
static mrb_sym sprite_syms[DRAW_SPRITE_ARG_COUNT], sprite_ivs[DRAW_SPRITE_ARG_COUNT];
static mrb_sym triangle_syms[DRAW_TRIANGLE_ARG_COUNT], triangle_ivs[DRAW_TRIANGLE_ARG_COUNT];
static mrb_sym label_syms[DRAW_LABEL_ARG_COUNT], line_syms[DRAW_LINE_ARG_COUNT];
// These decide between sprite and triangle before either table of slots is read.
static mrb_sym sym_source_x3_key, sym_iv_source_x3, sym_x3_key, sym_iv_x3, sym_iv_w, sym_iv_h;

// Symbol -> sprite slot, so the Hash reader visits only the keys a Hash holds.
enum { SPRITE_SLOT_TABLE = 128 };
// One cell of an open-addressed table. A negative slot marks an empty cell, which is also what
// ends a search.
struct sprite_slot {
    mrb_sym sym;
    int8_t slot;
};
// With 27 sprite keys in 128 cells there is always an empty cell, so a search for an unknown
// symbol ends.
static sprite_slot sprite_slot_table[SPRITE_SLOT_TABLE];

static void sprite_slot_table_build()
{
    memset(sprite_slot_table, 0, sizeof sprite_slot_table);
    // Empty has to be -1 because 0 is the slot of x: cells left at zero would look taken, and the
    // search for a free one would never stop.
    for (int k = 0; k < SPRITE_SLOT_TABLE; k++) sprite_slot_table[k].slot = -1;
    for (int s = 0; s < DRAW_SPRITE_ARG_COUNT; s++) {
        // Linear probing: symbols numbered 172 and 300 both start at cell 44, so whichever comes
        // second goes to cell 45, or further on if that is taken too.
        uint32_t i = (uint32_t)sprite_syms[s] % SPRITE_SLOT_TABLE;
        while (sprite_slot_table[i].slot >= 0) i = (i + 1) % SPRITE_SLOT_TABLE;
        sprite_slot_table[i].sym = sprite_syms[s];
        sprite_slot_table[i].slot = (int8_t)s;
    }
}

// Answers -1 for a symbol that names no sprite argument. The table must have been built first,
// since in its initial zeroed state no cell counts as empty.
static int sprite_slot_of(mrb_sym sym)
{
    uint32_t i = (uint32_t)sym % SPRITE_SLOT_TABLE;
    while (sprite_slot_table[i].slot >= 0) {
        if (sprite_slot_table[i].sym == sym) return sprite_slot_table[i].slot;
        i = (i + 1) % SPRITE_SLOT_TABLE;
    }
    return -1;
}

static void intern_all(mrb_state *mrb, const char *const *names, mrb_sym *syms, mrb_sym *ivs, int count)
{
    // A name of more than 62 characters would be cut here and intern a different instance
    // variable; the longest names in the tables are far shorter.
    char iv[64];
    for (int k = 0; k < count; k++) {
        syms[k] = mrb_intern_cstr(mrb, names[k]);
        if (!ivs) continue;
        SDL_snprintf(iv, sizeof iv, "@%s", names[k]);
        ivs[k] = mrb_intern_cstr(mrb, iv);
    }
}

static void sprite_record_plan_build();

// Sprite paths holding a NUL byte that were warned about (hashes), since the VM booted.
enum { DRAW_NUL_PATHS_TOLD_MAX = 256, DRAW_PATH_SHOWN_MAX = 160 };
// Hashes are stored rather than paths, so no Ruby memory is held on to; two paths that share a
// hash would be reported once between them.
static uint64_t draw_nul_paths_told[DRAW_NUL_PATHS_TOLD_MAX];
static int draw_nul_paths_told_count;

// Symbol numbers belong to one interpreter, so everything derived from them is redone for a new
// VM. Running a reader before this would look keys up under stale or zero symbols.
void threadstream_ruby_precache_symbols(mrb_state *mrb)
{
    // Forgetting the count is enough to empty the list, and a new boot reports its paths again.
    draw_nul_paths_told_count = 0;
#define DRAW_SYMBOL_INTERN(c, r) draw_sym_##c = mrb_intern_lit(mrb, r);
    DRAW_SYMBOLS(DRAW_SYMBOL_INTERN)
#undef DRAW_SYMBOL_INTERN
    intern_all(mrb, sprite_keys, sprite_syms, sprite_ivs, DRAW_SPRITE_ARG_COUNT);
    intern_all(mrb, triangle_keys, triangle_syms, triangle_ivs, DRAW_TRIANGLE_ARG_COUNT);
    intern_all(mrb, label_keys, label_syms, nullptr, DRAW_LABEL_ARG_COUNT);
    intern_all(mrb, line_keys, line_syms, nullptr, DRAW_LINE_ARG_COUNT);
    sym_source_x3_key = mrb_intern_lit(mrb, "source_x3");
    sym_iv_source_x3 = mrb_intern_lit(mrb, "@source_x3");
    sym_x3_key = mrb_intern_lit(mrb, "x3");
    sym_iv_x3 = mrb_intern_lit(mrb, "@x3");
    sym_iv_w = mrb_intern_lit(mrb, "@w");
    sym_iv_h = mrb_intern_lit(mrb, "@h");
    // Has to follow the interning of sprite_keys, because the cells are chosen from the values in
    // sprite_syms.
    sprite_slot_table_build();
    sprite_record_plan_build();
}

// ---- value conversion -------------------------------------------------------------------

float draw_value_f32(mrb_value v, float fallback)
{
    // A float holds whole numbers exactly only up to 16777216, so 16777217 comes out as 16777216.
    if (mrb_integer_p(v)) return (float)mrb_integer(v);
    if (mrb_float_p(v)) return (float)mrb_float(v);
    return fallback;
}

int32_t draw_value_i32(mrb_value v, int32_t fallback)
{
    if (mrb_integer_p(v)) return scene_i32_from_int64((int64_t)mrb_integer(v));
    // The 32-bit conversion goes through the scene helpers for both number types; anything that is
    // not a number, true and numeric Strings included, yields the fallback.
    if (mrb_float_p(v)) return scene_i32_from_double(mrb_float(v));
    return fallback;
}

bool draw_value_is_number(mrb_value v)
{
    return mrb_integer_p(v) || mrb_float_p(v);
}

// Decides whether a primitive is worth packing at all. A missing alpha passes and later takes the
// field's default, an alpha that converts to 0 drops the primitive, and so does one that is not a
// number.
bool draw_alpha_passes(mrb_value a)
{
    if (mrb_nil_p(a)) return true;
    if (!draw_value_is_number(a)) return false;
    return draw_value_i32(a, 0) != 0;
}

mrb_value draw_number_or(mrb_state *mrb, mrb_value v, int32_t fallback)
{
    // A number is passed on untouched, so a Float stays a Float.
    return draw_value_is_number(v) ? v : mrb_int_value(mrb, fallback);
}

// Absent is not the same as empty: the length of -1 is written to the stream as such, while an
// empty text is written with length 0.
draw_text draw_text_absent()
{
    return draw_text{nullptr, -1};
}

draw_text draw_text_of(const char *cstr)
{
    if (!cstr) return draw_text_absent();
    return draw_text{cstr, (int32_t)SDL_strlen(cstr)};
}

// The result borrows the bytes of the String or symbol and owns nothing. The value must stay alive
// and unchanged until the text is packed, so no Ruby code that could modify it may run in between.
draw_text draw_text_from_value(mrb_state *mrb, mrb_value v, draw_text fallback)
{
    if (mrb_string_p(v)) {
        // Longer texts cannot be carried by the stream's 32-bit lengths; they pack as the fallback.
        if ((uint64_t)RSTRING_LEN(v) > (uint64_t)INT32_MAX - 8) return fallback;
        return draw_text{RSTRING_PTR(v), (int32_t)RSTRING_LEN(v)};
    }
    if (mrb_symbol_p(v)) {
        mrb_int len = 0;
        const char *name = mrb_sym_name_len(mrb, mrb_symbol(v), &len);
        if (name) return draw_text{name, (int32_t)len};
    }
    return fallback;
}

// ---- record packing ---------------------------------------------------------------------

static uint64_t text_item_size(draw_text t)
{
    // An absent text is its length word alone.
    if (t.len < 0 || !t.ptr) return 4;
    // Length word, bytes and one NUL, rounded up to a multiple of 4. Five bytes of text need 4 + 5
    // + 1 = 10 and take 12: (10 + 3) & ~3. Four bytes need 9 and take 12 as well.
    return ((uint64_t)4 + (uint64_t)t.len + 1 + 3) & ~(uint64_t)3;
}

static uint8_t *put_word(uint8_t *p, int32_t word)
{
    // Copied instead of stored through an int32_t pointer, so p need not be aligned.
    memcpy(p, &word, 4);
    return p + 4;
}

static uint8_t *put_text(uint8_t *p, draw_text t)
{
    if (t.len < 0 || !t.ptr) return put_word(p, -1);
    uint64_t size = text_item_size(t);
    p = put_word(p, t.len);
    memcpy(p, t.ptr, (size_t)t.len);
    // The NUL and the padding are zeros: a recycled buffer's old bytes never show through.
    memset(p + t.len, 0, (size_t)(size - 4 - (uint64_t)t.len));
    // p already stands behind the length word, hence the 4 less. For a five-byte text the size is
    // 12 and p moves on by 8: five bytes and three zeros.
    return p + size - 4;
}

// Works in two passes over the layout, one to add up the size and one to write, so that a record
// is either reserved as a whole or not begun. values and texts are indexed by field; texts may be
// null only when the layout has no text field, as for lines.
void draw_pack_record(ThreadStream *stream, int32_t tag, const mrb_value *values, const draw_text *texts)
{
    if (!stream || stream->error) return;
    const scene_layout *layout = scene_layout_get(tag);
    if (!layout || tag >= SCENE_TAG_COUNT) return;
    const scene_field_layout *fields = layout->fields;
    // Starts with the 4 bytes of the tag.
    uint64_t size = 4;
    for (int32_t k = 0; k < layout->field_count; k++) {
        bool text = fields[k].type == SCENE_FIELD_STR || fields[k].type == SCENE_FIELD_BYTES;
        size += text ? text_item_size(texts[k]) : 4;
    }
    // A failed reservation drops the record and leaves write_pos where it was.
    if (!threadstream_reserve(stream, size)) return;
    uint8_t *p = put_word(stream->data + stream->write_pos, tag);
    // Keeps the converted word of each field that is not a text, since a later field may take its
    // default from an earlier one.
    int32_t words[SCENE_MAX_FIELDS];
    for (int32_t k = 0; k < layout->field_count; k++) {
        const scene_field_layout *f = &fields[k];
        int32_t word = 0;
        switch (f->type) {
        case SCENE_FIELD_STR:
        case SCENE_FIELD_BYTES:
            p = put_text(p, texts[k]);
            continue;
        case SCENE_FIELD_F32:
        // The float travels as its bit pattern: 1.0 is stored as the word 0x3F800000. Converting
        // the number to an integer instead would lose the fraction.
        case SCENE_FIELD_WORD: {
            float value = draw_value_f32(values[k], f->default_f);
            memcpy(&word, &value, 4);
            break;
        }
        case SCENE_FIELD_BOOL:
            // Ruby truthiness applies: only nil and false give 0, so the number 0 gives 1.
            word = mrb_test(values[k]) ? 1 : 0;
            break;
        case SCENE_FIELD_I32: {
            // default_i means different things by kind: usually it is the default itself, but for
            // SCENE_DEFAULT_FIELD it is the index of another field. That field has to come earlier
            // in the layout and must not be a text, or its entry in words is not set yet.
            int32_t fallback = f->default_i;
            if (f->default_kind == SCENE_DEFAULT_SCALE_QUALITY) fallback = cvar_game_metadata_sdl2_scale_quality;
            else if (f->default_kind == SCENE_DEFAULT_FIELD) fallback = words[f->default_i];
            word = draw_value_i32(values[k], fallback);
            break;
        }
        }
        words[k] = word;
        p = put_word(p, word);
    }
    // Advanced only once the whole record is written, by exactly the size of the first pass; the
    // two passes must therefore agree on the size of every field.
    stream->write_pos += size;
}

// ---- HD atlas and texture paths ---------------------------------------------------------

int32_t draw_texture_scale_enum()
{
    render_view *ctx = draw_view;
    // Without a bound view, textures are taken at plain scale.
    if (!ctx) return 100;
    int32_t scale = ctx->texture_scale_enum;
    return scale;
}

// Finds the atlas entry for a path, or null when there is none, when the path is empty or when it
// is not a String. A Symbol path therefore never gets an atlas texture.
const hd_atlas_entry *draw_atlas_lookup(mrb_value path)
{
    if (!mrb_string_p(path)) return nullptr;
    // The map is keyed by C strings; a Ruby String is not always NUL-terminated where it ends.
    char local[256];
    mrb_int len = RSTRING_LEN(path);
    // Paths of up to 255 bytes are copied on the stack, leaving one byte for the NUL; longer ones
    // go through the heap.
    if (len <= 0 || (size_t)len >= sizeof local) {
        if (len <= 0) return nullptr;
        char *copy = (char *)SDL_malloc((size_t)len + 1);
        // Out of memory counts as no entry, and the primitive is then drawn from its own path.
        if (!copy) return nullptr;
        memcpy(copy, RSTRING_PTR(path), (size_t)len);
        copy[len] = 0;
        const hd_atlas_entry *entry = hd_atlas_lookup(copy);
        SDL_free(copy);
        return entry;
    }
    memcpy(local, RSTRING_PTR(path), (size_t)len);
    local[len] = 0;
    return hd_atlas_lookup(local);
}

// Maps a scale to its position in the atlas arrays: 175 gives 3 and 400 gives 7. A scale that is
// not listed, such as 160, gives 0, the entry for 100.
static int atlas_scale_index(int32_t texture_scale_enum)
{
    static const int32_t scales[8] = {100, 125, 150, 175, 200, 250, 300, 400};
    for (int k = 0; k < 8; k++)
        if (scales[k] == texture_scale_enum) return k;
    return 0;
}

// ---- paths holding a NUL byte -------------------------------------------------------------
// A path is read up to its first NUL byte when the texture is looked up, so "a.png\0b" draws
// a.png. That is said once per path (the first 256 such paths of a boot).

static uint64_t draw_path_hash(draw_text t)
{
    // The hash runs over the full length and not up to the first NUL, so "a.png\0b" and "a.png\0c"
    // count as two paths.
    uint64_t h = 14695981039346656037ull;
    for (int32_t i = 0; i < t.len; i++) h = (h ^ (uint8_t)t.ptr[i]) * 1099511628211ull;
    return h;
}

// The path for a message: a NUL byte as \0, a backslash doubled, the first 160 bytes only
// (then "..."). The length written, without the NUL that ends it.
static size_t draw_path_escaped(draw_text t, char *out, size_t cap)
{
    // With no room even for the NUL nothing can be written; in the other cases the output is
    // NUL-terminated.
    if (!cap) return 0;
    size_t used = 0;
    int32_t shown = t.len < DRAW_PATH_SHOWN_MAX ? t.len : DRAW_PATH_SHOWN_MAX;
    for (int32_t i = 0; t.ptr && i < shown; i++) {
        const char *piece = t.ptr[i] == '\0' ? "\\0" : t.ptr[i] == '\\' ? "\\\\" : nullptr;
        size_t n = piece ? 2 : 1;
        // Stops before a piece that would not leave a byte for the NUL, so an escape is never cut
        // in half.
        if (used + n + 1 > cap) break;
        if (piece) memcpy(out + used, piece, 2);
        else out[used] = t.ptr[i];
        used += n;
    }
    // The dots need three bytes plus the NUL, and are left out when they do not fit.
    if (shown < t.len && used + 4 <= cap) {
        memcpy(out + used, "...", 3);
        used += 3;
    }
    out[used] = '\0';
    return used;
}

static void draw_warn_nul_path(draw_text t)
{
    // Paths without a NUL byte, the usual case, leave after this scan and are not hashed.
    const char *nul = t.ptr && t.len > 0 ? (const char *)memchr(t.ptr, '\0', (size_t)t.len) : nullptr;
    if (!nul) return;
    uint64_t h = draw_path_hash(t);
    for (int i = 0; i < draw_nul_paths_told_count; i++)
        if (draw_nul_paths_told[i] == h) return;
    // When the list is full, further paths pass without a message, since they could not be
    // remembered and would be reported on each draw.
    if (draw_nul_paths_told_count == DRAW_NUL_PATHS_TOLD_MAX) return;
    draw_nul_paths_told[draw_nul_paths_told_count++] = h;
    // Sized for the worst case: 160 bytes that all need escaping make 320, then three dots and the
    // NUL make 324.
    char whole[2 * DRAW_PATH_SHOWN_MAX + 4], drawn[2 * DRAW_PATH_SHOWN_MAX + 4];
    draw_path_escaped(t, whole, sizeof whole);
    // The second text is the part before the NUL: for "a.png\0b" the length is 5 and the message
    // shows "a.png".
    draw_path_escaped(draw_text{t.ptr, (int32_t)(nul - t.ptr)}, drawn, sizeof drawn);
    log_warn("Game", "* WARNING: The sprite path \"%s\" holds a NUL byte (\\0), where a file name ends: it is drawn as \"%s\".",
             whole, drawn);
}

// The path field and the texture scale of sprites and triangles.
static draw_text texture_path_text(mrb_state *mrb, mrb_value path, const hd_atlas_entry *atlas, int32_t texture_scale_enum,
                                   const char *fallback, int32_t *scale_out)
{
    *scale_out = 100;
    // An atlas texture replaces the path only when the entry has one for this scale. For a scale
    // of 200 that is index 4; if texture_path[4] is null, the original path is used and scale_out
    // stays 100.
    if (mrb_string_p(path) && atlas) {
        int k = atlas_scale_index(texture_scale_enum);
        if (atlas->texture_path[k]) {
            *scale_out = atlas->scale_enum[k];
            return draw_text_of(atlas->texture_path[k]);
        }
    }
    // A path that is nil or of another type falls through to the fallback texture, "solid" for
    // sprites and "pixel" for triangles.
    if (mrb_string_p(path) || mrb_symbol_p(path)) {
        draw_text text = draw_text_from_value(mrb, path, draw_text_of(fallback));
        draw_warn_nul_path(text);
        return text;
    }
    return draw_text_of(fallback);
}

// ---- packers ----------------------------------------------------------------------------

static uint32_t sprite_exception_logs;

// An exception left pending by the caller costs this sprite: it is reported (limited) and cleared.
static bool sprite_blocked_by_exception(mrb_state *mrb)
{
    return ruby_report_pending(mrb, "drawing a sprite", &sprite_exception_logs);
}

// The sprite record fields that take a sprite argument unchanged, as (field, argument) pairs.
static const int sprite_field_args[][2] = {
    {SCENE_SPRITE_x, DRAW_SPRITE_X},
    {SCENE_SPRITE_y, DRAW_SPRITE_Y},
    {SCENE_SPRITE_w, DRAW_SPRITE_W},
    {SCENE_SPRITE_h, DRAW_SPRITE_H},
    {SCENE_SPRITE_angle, DRAW_SPRITE_ANGLE},
    {SCENE_SPRITE_r, DRAW_SPRITE_R},
    {SCENE_SPRITE_g, DRAW_SPRITE_G},
    {SCENE_SPRITE_b, DRAW_SPRITE_B},
    {SCENE_SPRITE_a, DRAW_SPRITE_A},
    {SCENE_SPRITE_tile_x, DRAW_SPRITE_TILE_X},
    {SCENE_SPRITE_tile_y, DRAW_SPRITE_TILE_Y},
    {SCENE_SPRITE_tile_w, DRAW_SPRITE_TILE_W},
    {SCENE_SPRITE_tile_h, DRAW_SPRITE_TILE_H},
    {SCENE_SPRITE_source_x, DRAW_SPRITE_SOURCE_X},
    {SCENE_SPRITE_source_y, DRAW_SPRITE_SOURCE_Y},
    {SCENE_SPRITE_source_w, DRAW_SPRITE_SOURCE_W},
    {SCENE_SPRITE_source_h, DRAW_SPRITE_SOURCE_H},
    {SCENE_SPRITE_flip_horizontally, DRAW_SPRITE_FLIP_HORIZONTALLY},
    {SCENE_SPRITE_flip_vertically, DRAW_SPRITE_FLIP_VERTICALLY},
    {SCENE_SPRITE_angle_anchor_x, DRAW_SPRITE_ANGLE_ANCHOR_X},
    {SCENE_SPRITE_angle_anchor_y, DRAW_SPRITE_ANGLE_ANCHOR_Y},
    {SCENE_SPRITE_blendmode_enum, DRAW_SPRITE_BLENDMODE_ENUM},
};

// Fills the fields that copy an argument as it is and sets the others to nil. Path, texture scale,
// anchors, scale quality and blendmode are left to the caller. sprite_record_plan_build goes
// through this too, so a pair added to the table reaches both ways of packing.
void draw_sprite_values_from_args(mrb_value *values, const mrb_value *args)
{
    for (int k = 0; k < SCENE_SPRITE_FIELD_COUNT; k++) values[k] = mrb_nil_value();
    for (const auto &pair : sprite_field_args) values[pair[0]] = args[pair[1]];
}

void threadstream_ruby_pack_sprite(ThreadStream *stream, const hd_atlas_entry *atlas, int32_t texture_scale_enum,
                                   mrb_state *mrb, const mrb_value *a)
{
    if (!stream || stream->error) return;
    // Checked before any conversion, so a pending error is reported under this sprite and does not
    // surface in a later one.
    if (sprite_blocked_by_exception(mrb)) return;
    if (!draw_alpha_passes(a[DRAW_SPRITE_A])) return;
    int32_t scale = 100;
    // Only the path entry is set; draw_pack_record reads texts for text fields alone, and the path
    // is the one such field of a sprite.
    draw_text texts[SCENE_SPRITE_FIELD_COUNT];
    texts[SCENE_SPRITE_path] = texture_path_text(mrb, a[DRAW_SPRITE_PATH], atlas, texture_scale_enum, "solid", &scale);
    mrb_value v[SCENE_SPRITE_FIELD_COUNT];
    draw_sprite_values_from_args(v, a);
    // Known only after texture_path_text has chosen between the atlas texture and the plain path.
    v[SCENE_SPRITE_texture_scale] = mrb_int_value(mrb, scale);
    // This assignment and the three for scale quality and blendmode below are repeated in
    // sprite_record_plan_build; a change to one has to be made in the other.
    v[SCENE_SPRITE_anchor_x] = a[DRAW_SPRITE_ANCHOR_X];
    v[SCENE_SPRITE_anchor_y] = a[DRAW_SPRITE_ANCHOR_Y];
    v[SCENE_SPRITE_scale_quality] = a[DRAW_SPRITE_SCALE_QUALITY_ENUM];
    v[SCENE_SPRITE_blendmode] = a[DRAW_SPRITE_BLENDMODE];
    draw_pack_record(stream, SCENE_TAG_SPRITE, v, texts);
}

void threadstream_ruby_pack_triangle(ThreadStream *stream, const hd_atlas_entry *atlas, int32_t texture_scale_enum,
                                     mrb_state *mrb, const mrb_value *a)
{
    if (!stream || stream->error) return;
    if (!draw_alpha_passes(a[DRAW_TRIANGLE_A])) return;
    int32_t scale = 100;
    draw_text texts[SCENE_TRIANGLE_FIELD_COUNT];
    texts[SCENE_TRIANGLE_path] = texture_path_text(mrb, a[DRAW_TRIANGLE_PATH], atlas, texture_scale_enum, "pixel", &scale);
    mrb_value v[SCENE_TRIANGLE_FIELD_COUNT];
    // Fields without an entry in the table below stay nil and take the default of the layout.
    for (mrb_value &value : v) value = mrb_nil_value();
    static const int8_t from[][2] = {
        {SCENE_TRIANGLE_x, DRAW_TRIANGLE_X}, {SCENE_TRIANGLE_y, DRAW_TRIANGLE_Y},
        {SCENE_TRIANGLE_x2, DRAW_TRIANGLE_X2}, {SCENE_TRIANGLE_y2, DRAW_TRIANGLE_Y2},
        {SCENE_TRIANGLE_x3, DRAW_TRIANGLE_X3}, {SCENE_TRIANGLE_y3, DRAW_TRIANGLE_Y3},
        {SCENE_TRIANGLE_r, DRAW_TRIANGLE_R}, {SCENE_TRIANGLE_g, DRAW_TRIANGLE_G},
        {SCENE_TRIANGLE_b, DRAW_TRIANGLE_B}, {SCENE_TRIANGLE_a, DRAW_TRIANGLE_A},
        {SCENE_TRIANGLE_source_x, DRAW_TRIANGLE_SOURCE_X}, {SCENE_TRIANGLE_source_y, DRAW_TRIANGLE_SOURCE_Y},
        {SCENE_TRIANGLE_source_x2, DRAW_TRIANGLE_SOURCE_X2}, {SCENE_TRIANGLE_source_y2, DRAW_TRIANGLE_SOURCE_Y2},
        {SCENE_TRIANGLE_source_x3, DRAW_TRIANGLE_SOURCE_X3}, {SCENE_TRIANGLE_source_y3, DRAW_TRIANGLE_SOURCE_Y3},
        {SCENE_TRIANGLE_blendmode_enum, DRAW_TRIANGLE_BLENDMODE_ENUM},
        {SCENE_TRIANGLE_r2, DRAW_TRIANGLE_R2}, {SCENE_TRIANGLE_g2, DRAW_TRIANGLE_G2},
        {SCENE_TRIANGLE_b2, DRAW_TRIANGLE_B2}, {SCENE_TRIANGLE_a2, DRAW_TRIANGLE_A2},
        {SCENE_TRIANGLE_r3, DRAW_TRIANGLE_R3}, {SCENE_TRIANGLE_g3, DRAW_TRIANGLE_G3},
        {SCENE_TRIANGLE_b3, DRAW_TRIANGLE_B3}, {SCENE_TRIANGLE_a3, DRAW_TRIANGLE_A3},
        {SCENE_TRIANGLE_blendmode, DRAW_TRIANGLE_BLENDMODE},
    };
    for (const auto &m : from) v[m[0]] = a[m[1]];
    v[SCENE_TRIANGLE_texture_scale] = mrb_int_value(mrb, scale);
    draw_pack_record(stream, SCENE_TAG_TRIANGLE, v, texts);
}

// Packs a line from its argument slots. Unlike the other packers it does not look at the alpha, so
// a line with alpha 0 still gets a record.
void threadstream_ruby_pack_line(ThreadStream *stream, mrb_state *mrb, const mrb_value *a)
{
    if (!stream || stream->error) return;
    mrb_value v[SCENE_LINE_FIELD_COUNT];
    for (mrb_value &value : v) value = mrb_nil_value();
    v[SCENE_LINE_x] = a[DRAW_LINE_X];
    v[SCENE_LINE_y] = a[DRAW_LINE_Y];
    // y2 alone decides: an x2 given without y2 is ignored. With x 10, y 20, w 30 and h 40 the end
    // point becomes 40, 60.
    if (mrb_nil_p(a[DRAW_LINE_Y2])) {
        // Without an end point the line runs along the rectangle's diagonal, in single precision.
        float x2 = draw_value_f32(a[DRAW_LINE_X], 0.0f) + draw_value_f32(a[DRAW_LINE_W], 0.0f);
        float y2 = draw_value_f32(a[DRAW_LINE_Y], 0.0f) + draw_value_f32(a[DRAW_LINE_H], 0.0f);
        v[SCENE_LINE_x2] = mrb_float_value(mrb, x2);
        v[SCENE_LINE_y2] = mrb_float_value(mrb, y2);
    } else {
        v[SCENE_LINE_x2] = a[DRAW_LINE_X2];
        v[SCENE_LINE_y2] = a[DRAW_LINE_Y2];
    }
    v[SCENE_LINE_r] = a[DRAW_LINE_R];
    v[SCENE_LINE_g] = a[DRAW_LINE_G];
    v[SCENE_LINE_b] = a[DRAW_LINE_B];
    v[SCENE_LINE_a] = a[DRAW_LINE_A];
    v[SCENE_LINE_blendmode_enum] = a[DRAW_LINE_BLENDMODE_ENUM];
    // The line record has no text field, so no texts are needed.
    draw_pack_record(stream, SCENE_TAG_LINE, v, nullptr);
}

void threadstream_ruby_pack_label(ThreadStream *stream, mrb_state *mrb, const mrb_value *a)
{
    if (!stream || stream->error) return;
    if (!draw_alpha_passes(a[DRAW_LABEL_A])) return;
    mrb_value text = a[DRAW_LABEL_TEXT];
    // A missing text becomes an empty one, and other objects are turned into Strings by Ruby: the
    // number 12 is drawn as "12".
    if (mrb_nil_p(text)) text = mrb_str_new_lit(mrb, "");
    else if (!mrb_string_p(text)) text = mrb_obj_as_string(mrb, text);
    draw_text texts[SCENE_LABEL_FIELD_COUNT];
    texts[SCENE_LABEL_text] = draw_text_from_value(mrb, text, draw_text_of(""));
    // A font left out is packed as absent, while a value that is neither String nor Symbol is
    // packed as an empty name.
    texts[SCENE_LABEL_font] = mrb_nil_p(a[DRAW_LABEL_FONT]) ? draw_text_absent()
                                                            : draw_text_from_value(mrb, a[DRAW_LABEL_FONT], draw_text_of(""));
    mrb_value v[SCENE_LABEL_FIELD_COUNT];
    for (mrb_value &value : v) value = mrb_nil_value();
    v[SCENE_LABEL_x] = a[DRAW_LABEL_X];
    v[SCENE_LABEL_y] = a[DRAW_LABEL_Y];
    v[SCENE_LABEL_z] = a[DRAW_LABEL_Z];
    v[SCENE_LABEL_size_enum] = a[DRAW_LABEL_SIZE_ENUM];
    v[SCENE_LABEL_alignment_enum] = a[DRAW_LABEL_ALIGNMENT_ENUM];
    v[SCENE_LABEL_r] = a[DRAW_LABEL_R];
    v[SCENE_LABEL_g] = a[DRAW_LABEL_G];
    v[SCENE_LABEL_b] = a[DRAW_LABEL_B];
    v[SCENE_LABEL_a] = a[DRAW_LABEL_A];
    v[SCENE_LABEL_vertical_alignment_enum] = a[DRAW_LABEL_VERTICAL_ALIGNMENT_ENUM];
    v[SCENE_LABEL_blendmode_enum] = a[DRAW_LABEL_BLENDMODE_ENUM];
    v[SCENE_LABEL_size_px] = a[DRAW_LABEL_SIZE_PX];
    // The flag tells an anchor of 0 from an anchor that was not given, which the number alone
    // could not once nil has become a default.
    v[SCENE_LABEL_anchor_x_given] = mrb_bool_value(!mrb_nil_p(a[DRAW_LABEL_ANCHOR_X]));
    v[SCENE_LABEL_anchor_x] = a[DRAW_LABEL_ANCHOR_X];
    v[SCENE_LABEL_anchor_y_given] = mrb_bool_value(!mrb_nil_p(a[DRAW_LABEL_ANCHOR_Y]));
    v[SCENE_LABEL_anchor_y] = a[DRAW_LABEL_ANCHOR_Y];
    v[SCENE_LABEL_scale_quality] = a[DRAW_LABEL_SCALE_QUALITY_ENUM];
    draw_pack_record(stream, SCENE_TAG_LABEL, v, texts);
}

// Text of one node value, absent for nil. A String made here by conversion is held only by the
// arena, so the caller has to pack the text before it restores the arena.
static draw_text a11y_text_of(mrb_state *mrb, mrb_value v)
{
    if (mrb_nil_p(v)) return draw_text_absent();
    if (!mrb_string_p(v) && !mrb_symbol_p(v)) v = mrb_obj_as_string(mrb, v);
    return draw_text_from_value(mrb, v, draw_text_of(""));
}

// Writes the tag, the number of nodes, and then four texts and four floats for each node. The
// items are packed one by one without a reservation for the whole, so the order of the two inner
// loops is the record format.
void threadstream_ruby_pack_a11ys(ThreadStream *stream, mrb_state *mrb, mrb_value nodes)
{
    if (!stream || stream->error || !mrb_array_p(nodes)) return;
    static const char *const text_keys[4] = {"a11y_id", "a11y_text", "a11y_trait", "a11y_notification_target"};
    static const char *const rect_keys[4] = {"x", "y", "w", "h"};
    mrb_value text_syms[4], rect_syms[4];
    for (int k = 0; k < 4; k++) {
        text_syms[k] = mrb_symbol_value(mrb_intern_cstr(mrb, text_keys[k]));
        rect_syms[k] = mrb_symbol_value(mrb_intern_cstr(mrb, rect_keys[k]));
    }
    // Taken once, since it is written ahead of the nodes and the loop has to deliver exactly that
    // many, even if converting a value to a String runs Ruby code that changes the Array.
    mrb_int count = RARRAY_LEN(nodes);
    threadstream_pack_int(stream, SCENE_TAG_A11Y_NODES);
    threadstream_pack_int(stream, (int32_t)count);
    for (mrb_int i = 0; i < count; i++) {
        int ai = mrb_gc_arena_save(mrb);
        // The count is already packed: a node that is not a Hash still takes its place, empty.
        mrb_value node = i < RARRAY_LEN(nodes) ? mrb_ary_ref(mrb, nodes, i) : mrb_nil_value();
        bool hash = mrb_hash_p(node);
        for (int k = 0; k < 4; k++) {
            draw_text t = hash ? a11y_text_of(mrb, mrb_hash_fetch(mrb, node, text_syms[k], mrb_nil_value())) : draw_text_absent();
            // A null pointer stands for an absent text; an empty text has to be sent with a
            // pointer that is not null, or the two could not be told apart.
            if (t.len < 0) threadstream_pack_buffer(stream, nullptr, 0);
            else threadstream_pack_buffer(stream, t.ptr ? t.ptr : "", (uint32_t)t.len);
        }
        for (int k = 0; k < 4; k++) {
            mrb_value v = hash ? mrb_hash_fetch(mrb, node, rect_syms[k], mrb_nil_value()) : mrb_nil_value();
            // A missing or non-numeric coordinate is packed as 0.
            threadstream_pack_float(stream, draw_value_f32(v, 0.0f));
        }
        // Drops the Strings made for this node, which are in the stream by now.
        mrb_gc_arena_restore(mrb, ai);
    }
}

// ---- readers ----------------------------------------------------------------------------

render_view *draw_view;

// Sets the view whose texture scale is used from here on. The pointer is only borrowed, so the
// view must outlive its use; null is accepted and gives the scale 100.
void draw_bind_view(render_view *view)
{
    draw_view = view;
}

static const game *readers_game;

// Borrows the game record; ffi_draw is read from it at each override call, so a later change to
// that object is picked up.
void primitive_readers_bind(const game *g)
{
    readers_game = g;
}

// Lets an object draw itself. True means the object has been dealt with and the caller must not
// pack it as well; without a bound game the method receives nil.
bool draw_call_override(mrb_state *mrb, mrb_value obj)
{
    if (!mrb_respond_to(mrb, obj, draw_sym_draw_override)) return false;
    mrb_value ffi_draw = readers_game ? readers_game->ffi_draw : mrb_nil_value();
    mrb_funcall_argv(mrb, obj, draw_sym_draw_override, 1, &ffi_draw);
    return true;
}

// Atlas entry and scale are looked up for each primitive, so a change of the view's scale shows
// from the next one on.
static void pack_triangle_values(mrb_state *mrb, const mrb_value *t, mrb_value path)
{
    threadstream_ruby_pack_triangle(current_scene_stream, draw_atlas_lookup(path), draw_texture_scale_enum(), mrb, t);
}

static void pack_sprite_values(mrb_state *mrb, const mrb_value *s)
{
    threadstream_ruby_pack_sprite(current_scene_stream, draw_atlas_lookup(s[DRAW_SPRITE_PATH]),
                                  draw_texture_scale_enum(), mrb, s);
}

// Must run before the slots are filled, since the Hash visitor touches only the slots whose keys
// are present.
static void sprite_defaults(mrb_state *mrb, mrb_value *s)
{
    for (int k = 0; k < DRAW_SPRITE_ARG_COUNT; k++) s[k] = mrb_nil_value();
    s[DRAW_SPRITE_BLENDMODE_ENUM] = mrb_int_value(mrb, 1);
}

// Carries the slot array through the untyped data pointer of mrb_hash_foreach.
struct sprite_hash_visit {
    mrb_value *slots;
};

static int sprite_hash_visit_key(mrb_state *mrb, mrb_value key, mrb_value value, void *data)
{
    // String keys are ignored, so "x" => 5 sets nothing. Returning 0 lets the iteration go on.
    if (!mrb_symbol_p(key)) return 0;
    int slot = sprite_slot_of(mrb_symbol(key));
    // A key present with nil overwrites the default set before; the field then takes its default
    // from the layout.
    if (slot >= 0) ((sprite_hash_visit *)data)->slots[slot] = value;
    return 0;
}

// Turns both flips into true or false by Ruby's rule, under which 0 counts as true.
static void flips_by_truthiness(mrb_value *s)
{
    s[DRAW_SPRITE_FLIP_HORIZONTALLY] = mrb_bool_value(mrb_test(s[DRAW_SPRITE_FLIP_HORIZONTALLY]));
    s[DRAW_SPRITE_FLIP_VERTICALLY] = mrb_bool_value(mrb_test(s[DRAW_SPRITE_FLIP_VERTICALLY]));
}

// A primitive is a triangle when it gives source_x3, or a third corner and no size: the
// triangle documented for games names only its corners (and a colour or an image), and a
// sprite without w and h would draw nothing.
static bool is_triangle(mrb_value source_x3, mrb_value x3, mrb_value w, mrb_value h)
{
    // One size is enough to stay a sprite: x3 with w is a sprite, x3 alone is a triangle, and
    // source_x3 makes a triangle even next to w and h.
    return !mrb_nil_p(source_x3) || (!mrb_nil_p(x3) && mrb_nil_p(w) && mrb_nil_p(h));
}

// The full reader for a Hash. The four keys that settle the kind are fetched first, because sprite
// and triangle use different slot orders and cannot share one array.
void draw_sprite_from_hash(mrb_state *mrb, mrb_value hash)
{
    if (!mrb_hash_p(hash)) return;
    mrb_value nil = mrb_nil_value();
    mrb_value source_x3 = mrb_hash_fetch(mrb, hash, mrb_symbol_value(sym_source_x3_key), nil);
    mrb_value x3 = mrb_hash_fetch(mrb, hash, mrb_symbol_value(sym_x3_key), nil);
    mrb_value w = mrb_hash_fetch(mrb, hash, mrb_symbol_value(sprite_syms[DRAW_SPRITE_W]), nil);
    mrb_value h = mrb_hash_fetch(mrb, hash, mrb_symbol_value(sprite_syms[DRAW_SPRITE_H]), nil);
    if (is_triangle(source_x3, x3, w, h)) {
        mrb_value t[DRAW_TRIANGLE_ARG_COUNT];
        // Each slot is looked up by key and is nil when the key is missing.
        for (int k = 0; k < DRAW_TRIANGLE_ARG_COUNT; k++) t[k] = mrb_hash_fetch(mrb, hash, mrb_symbol_value(triangle_syms[k]), nil);
        pack_triangle_values(mrb, t, t[DRAW_TRIANGLE_PATH]);
        return;
    }
    mrb_value s[DRAW_SPRITE_ARG_COUNT];
    sprite_defaults(mrb, s);
    sprite_hash_visit visit = {s};
    // A sprite Hash usually holds few of the 27 keys, so its entries are walked once instead of
    // looking up each slot.
    mrb_hash_foreach(mrb, mrb_hash_ptr(hash), sprite_hash_visit_key, &visit);
    flips_by_truthiness(s);
    pack_sprite_values(mrb, s);
}

// The sprite record as the reader of plain Hashes writes it: the words of the fields every
// sprite shares, from the record layout, and for each argument slot its field; a sprite then
// converts only the slots its Hash holds. Built with the symbols (every boot).
static int32_t sprite_default_words[SCENE_SPRITE_FIELD_COUNT];
// Field index for each argument slot, or -1 for a slot without a word of its own, which is the
// case for the path.
static int8_t sprite_slot_field[DRAW_SPRITE_ARG_COUNT];

// Derives the plan from the layout and from the same mapping the full packer uses, so slot and
// field numbers are not written out a second time.
static void sprite_record_plan_build()
{
    const scene_layout *layout = scene_layout_get(SCENE_TAG_SPRITE);
    for (int f = 0; f < SCENE_SPRITE_FIELD_COUNT; f++) {
        const scene_field_layout *field = &layout->fields[f];
        sprite_default_words[f] = field->default_i;
        // Float defaults are stored as bits, ready to be copied into a record.
        if (field->type == SCENE_FIELD_F32) memcpy(&sprite_default_words[f], &field->default_f, 4);
    }
    mrb_value args[DRAW_SPRITE_ARG_COUNT], values[SCENE_SPRITE_FIELD_COUNT];
    for (int k = 0; k < DRAW_SPRITE_ARG_COUNT; k++) sprite_slot_field[k] = -1;
    // The fields threadstream_ruby_pack_sprite fills from each argument, found by marking one at a time.
    for (int k = 0; k < DRAW_SPRITE_ARG_COUNT; k++) {
        for (mrb_value &a : args) a = mrb_nil_value();
        // With only the slot of w set to true, the single field that comes out true is the one for
        // w. The path leads to no field here and keeps its -1.
        args[k] = mrb_true_value();
        draw_sprite_values_from_args(values, args);
        // These four repeat what threadstream_ruby_pack_sprite assigns by hand; an argument left
        // out here would be ignored for plain Hashes.
        values[SCENE_SPRITE_anchor_x] = args[DRAW_SPRITE_ANCHOR_X];
        values[SCENE_SPRITE_anchor_y] = args[DRAW_SPRITE_ANCHOR_Y];
        values[SCENE_SPRITE_scale_quality] = args[DRAW_SPRITE_SCALE_QUALITY_ENUM];
        values[SCENE_SPRITE_blendmode] = args[DRAW_SPRITE_BLENDMODE];
        for (int f = 0; f < SCENE_SPRITE_FIELD_COUNT; f++)
            if (mrb_true_p(values[f])) sprite_slot_field[k] = (int8_t)f;
    }
}

// Converts one value as draw_pack_record does for the field types of a sprite, defaults included,
// so a change to the conversions there has to be made here too.
static int32_t sprite_field_word(int field, mrb_value v)
{
    const scene_field_layout *f = &scene_layout_get(SCENE_TAG_SPRITE)->fields[field];
    int32_t word = 0;
    switch (f->type) {
    case SCENE_FIELD_F32: {
        float value = draw_value_f32(v, f->default_f);
        memcpy(&word, &value, 4);
        return word;
    }
    case SCENE_FIELD_BOOL:
        return mrb_test(v) ? 1 : 0;
    default: {
        int32_t fallback = f->default_kind == SCENE_DEFAULT_SCALE_QUALITY ? cvar_game_metadata_sdl2_scale_quality : f->default_i;
        return draw_value_i32(v, fallback);
    }
    }
}

// Writes the record threadstream_ruby_pack_sprite writes for these arguments, where `present`
// marks the slots the Hash holds; the others are as sprite_defaults leaves them (nil, or 1 for
// the blend mode, which is the field's default) and are not read, except the alpha and the path.
static void sprite_pack_present(ThreadStream *stream, mrb_state *mrb, const mrb_value *s, uint32_t present)
{
    if (!stream || stream->error) return;
    if (!draw_alpha_passes(s[DRAW_SPRITE_A])) return;
    int32_t words[SCENE_SPRITE_FIELD_COUNT];
    memcpy(words, sprite_default_words, sizeof words);
    // Read at each draw because the plan is built only at boot and the setting is a variable.
    words[SCENE_SPRITE_scale_quality] = cvar_game_metadata_sdl2_scale_quality;
    // The flips are always read by truthiness, so an absent one is the field's 0.
    for (uint32_t bits = present & ~(1u << DRAW_SPRITE_PATH); bits; bits &= bits - 1) {
        // Visits the set bits from the lowest up, each turn clearing the one just handled: a mask
        // of binary 1011 gives the slots 0, 1 and 3. The loop condition keeps 0 away from
        // __builtin_ctz, for which the result is undefined.
        int k = __builtin_ctz(bits);
        int f = sprite_slot_field[k];
        if (f >= 0) words[f] = sprite_field_word(f, s[k]);
    }
    int32_t scale = 100;
    mrb_value path = s[DRAW_SPRITE_PATH];
    draw_text text = texture_path_text(mrb, path, draw_atlas_lookup(path), draw_texture_scale_enum(), "solid", &scale);
    words[SCENE_SPRITE_texture_scale] = scale;
    static_assert(SCENE_SPRITE_path == 0, "the path leads the sprite record");
    // Tag word, path text, and one word for each of the other fields.
    uint64_t size = 4 + text_item_size(text) + 4 * (uint64_t)(SCENE_SPRITE_FIELD_COUNT - 1);
    if (!threadstream_reserve(stream, size)) return;
    uint8_t *p = put_word(stream->data + stream->write_pos, SCENE_TAG_SPRITE);
    p = put_text(p, text);
    // Starts at index 1 because field 0 is the path, which has been written as a text; the
    // remaining words already lie in layout order.
    memcpy(p, &words[1], 4 * (SCENE_SPRITE_FIELD_COUNT - 1));
    stream->write_pos += size;
}

// Tries the short way for a Hash and answers false, with nothing written, when the Hash has to go
// through draw_sprite_from_hash instead.
bool draw_sprite_from_plain_hash(mrb_state *mrb, mrb_value hash)
{
    // A pending exception is left alone, because the full packer is the one that reports and
    // clears it.
    if (mrb->exc || !mrb_hash_p(hash)) return false;
    uint32_t used = 0;
    ruby_hash_entry *e = nullptr;
    // Only a Hash whose entries can be read as a flat array qualifies. The pointer leads into the
    // Hash itself, so no Ruby code may run while the entries are walked.
    if (!ruby_hash_array_entries(mrb_hash_ptr(hash), &e, &used)) return false;
    // Only the slots marked present are read, besides the alpha and the path.
    mrb_value s[DRAW_SPRITE_ARG_COUNT];
    s[DRAW_SPRITE_A] = mrb_nil_value();
    s[DRAW_SPRITE_PATH] = mrb_nil_value();
    uint32_t present = 0;
    bool has_x3 = false;
    static_assert(DRAW_SPRITE_ARG_COUNT <= 32, "one bit per argument slot");
    for (const ruby_hash_entry *end = e + used; e < end; e++) {
        if (!mrb_symbol_p(e->key)) continue;
        mrb_sym key = mrb_symbol(e->key);
        // A triangle: left to the full reader.
        if (key == sym_source_x3_key && !mrb_nil_p(e->val)) return false;
        // Only noted for now: w or h may still follow, and with either of them this is a sprite
        // after all.
        if (key == sym_x3_key && !mrb_nil_p(e->val)) has_x3 = true;
        int slot = sprite_slot_of(key);
        if (slot < 0) continue;
        s[slot] = e->val;
        // Marks the slot as readable; the entries of s that were never assigned hold no valid
        // value.
        present |= 1u << slot;
    }
    bool sized = false;
    for (int k : {DRAW_SPRITE_W, DRAW_SPRITE_H})
        if ((present & (1u << k)) && !mrb_nil_p(s[k])) sized = true;
    // The same rule as is_triangle, where a size given as nil counts as missing.
    if (has_x3 && !sized) return false;
    sprite_pack_present(current_scene_stream, mrb, s, present);
    // Also true when the alpha kept the sprite from being packed: it has been dealt with and must
    // not be tried again.
    return true;
}

// Reads instance variables directly, without calling any method, so accessors overridden in Ruby
// have no effect here.
void draw_sprite_from_ivars(mrb_state *mrb, mrb_value obj)
{
    // Immediate values such as small integers and nil carry no instance variables.
    if (mrb_immediate_p(obj)) return;
    if (is_triangle(mrb_iv_get(mrb, obj, sym_iv_source_x3), mrb_iv_get(mrb, obj, sym_iv_x3), mrb_iv_get(mrb, obj, sym_iv_w),
                    mrb_iv_get(mrb, obj, sym_iv_h))) {
        mrb_value t[DRAW_TRIANGLE_ARG_COUNT];
        for (int k = 0; k < DRAW_TRIANGLE_ARG_COUNT; k++) t[k] = mrb_iv_get(mrb, obj, triangle_ivs[k]);
        pack_triangle_values(mrb, t, t[DRAW_TRIANGLE_PATH]);
        return;
    }
    mrb_value s[DRAW_SPRITE_ARG_COUNT];
    for (int k = 0; k < DRAW_SPRITE_ARG_COUNT; k++) s[k] = mrb_iv_get(mrb, obj, sprite_ivs[k]);
    // The loop has overwritten every slot with nil where the variable is unset, so the default
    // blend mode is put back afterwards.
    if (mrb_nil_p(s[DRAW_SPRITE_BLENDMODE_ENUM])) s[DRAW_SPRITE_BLENDMODE_ENUM] = mrb_int_value(mrb, 1);
    flips_by_truthiness(s);
    pack_sprite_values(mrb, s);
}

// An override takes precedence; without one the object is read by its variables and not by its
// methods.
void draw_sprite_from_strict_entity(mrb_state *mrb, mrb_value obj)
{
    if (draw_call_override(mrb, obj)) return;
    draw_sprite_from_ivars(mrb, obj);
}

static mrb_value call0(mrb_state *mrb, mrb_value obj, mrb_sym method)
{
    return mrb_funcall_argv(mrb, obj, method, 0, nullptr);
}

// Reads an object through its methods, which must exist for every slot of the chosen kind, since
// calling a missing one raises. Here only w and h settle the kind: an object with neither is a
// triangle, whatever source_x3 or x3 say.
void draw_sprite_from_object(mrb_state *mrb, mrb_value obj)
{
    if (draw_call_override(mrb, obj)) return;
    mrb_value w = call0(mrb, obj, sprite_syms[DRAW_SPRITE_W]);
    mrb_value h = call0(mrb, obj, sprite_syms[DRAW_SPRITE_H]);
    mrb_value path = call0(mrb, obj, sprite_syms[DRAW_SPRITE_PATH]);
    mrb_value x = call0(mrb, obj, sprite_syms[DRAW_SPRITE_X]);
    mrb_value y = call0(mrb, obj, sprite_syms[DRAW_SPRITE_Y]);
    if (!mrb_nil_p(w) || !mrb_nil_p(h)) {
        mrb_value s[DRAW_SPRITE_ARG_COUNT];
        s[DRAW_SPRITE_X] = x;
        s[DRAW_SPRITE_Y] = y;
        s[DRAW_SPRITE_PATH] = path;
        // Starts behind x and y, which were read above like the path, so these three methods are
        // not called a second time.
        for (int k = DRAW_SPRITE_W; k < DRAW_SPRITE_ARG_COUNT; k++) {
            if (k == DRAW_SPRITE_PATH) continue;
            s[k] = call0(mrb, obj, sprite_syms[k]);
        }
        flips_by_truthiness(s);
        pack_sprite_values(mrb, s);
        return;
    }
    mrb_value t[DRAW_TRIANGLE_ARG_COUNT];
    t[DRAW_TRIANGLE_X] = x;
    t[DRAW_TRIANGLE_Y] = y;
    t[DRAW_TRIANGLE_PATH] = path;
    // Slots 0 and 1 are x and y again; the names from x2 on exist only for triangles and are not
    // asked of a sprite.
    for (int k = DRAW_TRIANGLE_X2; k < DRAW_TRIANGLE_ARG_COUNT; k++) {
        if (k == DRAW_TRIANGLE_PATH) continue;
        t[k] = call0(mrb, obj, triangle_syms[k]);
    }
    pack_triangle_values(mrb, t, path);
}

void draw_label_from_hash(mrb_state *mrb, mrb_value hash)
{
    if (!mrb_hash_p(hash)) return;
    mrb_value l[DRAW_LABEL_ARG_COUNT];
    // A missing key gives nil, which the packer turns into the default for that field.
    for (int k = 0; k < DRAW_LABEL_ARG_COUNT; k++) l[k] = mrb_hash_fetch(mrb, hash, mrb_symbol_value(label_syms[k]), mrb_nil_value());
    threadstream_ruby_pack_label(current_scene_stream, mrb, l);
}

void draw_label_from_object(mrb_state *mrb, mrb_value obj)
{
    if (draw_call_override(mrb, obj)) return;
    mrb_value l[DRAW_LABEL_ARG_COUNT];
    for (int k = 0; k < DRAW_LABEL_ARG_COUNT; k++) {
        // z is the one method a label object may lack; any other missing method raises when it is
        // called.
        if (k == DRAW_LABEL_Z && !mrb_respond_to(mrb, obj, label_syms[k])) {
            l[k] = mrb_nil_value();
            continue;
        }
        l[k] = call0(mrb, obj, label_syms[k]);
    }
    threadstream_ruby_pack_label(current_scene_stream, mrb, l);
}

void draw_line_from_hash(mrb_state *mrb, mrb_value hash)
{
    if (!mrb_hash_p(hash)) return;
    mrb_value l[DRAW_LINE_ARG_COUNT];
    // Both w, h and x2, y2 are read, and the packer chooses between them by whether y2 is nil.
    for (int k = 0; k < DRAW_LINE_ARG_COUNT; k++) l[k] = mrb_hash_fetch(mrb, hash, mrb_symbol_value(line_syms[k]), mrb_nil_value());
    threadstream_ruby_pack_line(current_scene_stream, mrb, l);
}

void draw_line_from_object(mrb_state *mrb, mrb_value obj)
{
    if (draw_call_override(mrb, obj)) return;
    mrb_value l[DRAW_LINE_ARG_COUNT];
    // An object has to answer w and h as well as x2 and y2; it returns nil from y2 to have the
    // line follow the rectangle's diagonal.
    for (int k = 0; k < DRAW_LINE_ARG_COUNT; k++) l[k] = call0(mrb, obj, line_syms[k]);
    threadstream_ruby_pack_line(current_scene_stream, mrb, l);
}

// ---- natives ----------------------------------------------------------------------------
