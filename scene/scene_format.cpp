// The scene stream's record table and the generic reader built on it.
#include "scene/scene_format.h"

#include <array>
#include <cmath>
#include <cstring>

#include "scene/threadstream.h"

// ---- the table --------------------------------------------------------------------------

// Every field array ends with an empty entry so that layouts without fields still form an array.
#define SCENE_LAYOUT_BEGIN(L, id, place) static const scene_field_layout scene_fields_##L[] = {
// Pastes each field's type and default kind onto their enum prefixes and stores the field's own
// spelling as a string, which is the key scene_layout_field_index compares against.
#define SCENE_FIELD(L, f, type, dk, di, df, ds) {#f, SCENE_FIELD_##type, SCENE_DEFAULT_##dk, di, df, ds},
#define SCENE_LAYOUT_END(L) {nullptr, SCENE_FIELD_I32, SCENE_DEFAULT_VALUE, 0, 0.0f, nullptr}};
#include "scene/scene_format.def"
#undef SCENE_LAYOUT_BEGIN
#undef SCENE_FIELD
#undef SCENE_LAYOUT_END

// The second pass over the same list gives one row per layout. Rows are later indexed directly by
// id, so the list must stay in id order; ids below SCENE_TAG_COUNT are stream tags, the rest are
// nested items that have no tag word of their own.
#define SCENE_LAYOUT_BEGIN(L, id, place) \
    {id, (id) < SCENE_TAG_COUNT ? "SCENE_TAG_" #L : "SCENE_LAYOUT_" #L, SCENE_PLACE_##place, SCENE_##L##_FIELD_COUNT, scene_fields_##L},
#define SCENE_FIELD(L, f, type, dk, di, df, ds)
#define SCENE_LAYOUT_END(L)
static const scene_layout scene_layouts[] = {
#include "scene/scene_format.def"
};
#undef SCENE_LAYOUT_BEGIN
#undef SCENE_FIELD
#undef SCENE_LAYOUT_END

// Checks only the number of rows, so two layouts swapped in the list would still compile.
static_assert(sizeof scene_layouts / sizeof scene_layouts[0] == SCENE_LAYOUT_COUNT, "one layout per tag and nested item");
// The widest count must also stay within 32, because scene_text_masks keeps one bit per field in a
// uint32_t.
static_assert(SCENE_SPRITE_FIELD_COUNT == 31 && SCENE_TRIANGLE_FIELD_COUNT == 31, "the widest records");
static_assert(SCENE_SOLID_FIELD_COUNT == 12 && SCENE_LABEL_FIELD_COUNT == 19 && SCENE_LINE_FIELD_COUNT == 10, "");

// Gives null for an id outside the table; walk_pass relies on this when it passes -1 for a tag
// that has no layout.
const scene_layout *scene_layout_get(int32_t id)
{
    if (id < 0 || id >= SCENE_LAYOUT_COUNT) return nullptr;
    return &scene_layouts[id];
}

int32_t scene_layout_field_index(const scene_layout *layout, const char *name)
{
    if (!layout || !name) return -1;
    for (int32_t i = 0; i < layout->field_count; i++)
        if (strcmp(layout->fields[i].name, name) == 0) return i;
    return -1;
}

bool scene_tag_is_known(int32_t tag)
{
    return tag >= 0 && tag < SCENE_TAG_COUNT;
}

// The end tag is left out because it closes the pass: walk_pass tests for it first and returns
// there.
bool scene_tag_is_pass_record(int32_t tag)
{
    return scene_tag_is_known(tag) && scene_layouts[tag].placement == SCENE_PLACE_PASS && tag != SCENE_TAG_PASS_END;
}

bool scene_tag_is_top_record(int32_t tag)
{
    return scene_tag_is_known(tag) && scene_layouts[tag].placement == SCENE_PLACE_TOP;
}

// Casting a NaN or an out-of-range double to int32_t is undefined in C++, so those cases are
// settled before the cast. The rest truncates toward zero: 2.9 gives 2, -2.9 gives -2, and 3e9
// gives INT32_MAX.
int32_t scene_i32_from_double(double value)
{
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return (int32_t)value;
}

// ---- the reader -------------------------------------------------------------------------

namespace {

// State of one walk. The buffer is borrowed, pos is the next unread byte, and records counts what
// was handed over, including the record whose callback ended the walk.
struct scene_cursor {
    const uint8_t *data;
    uint64_t size;
    uint64_t pos;
    scene_record_fn fn;
    scene_pass_draws_fn draws;
    void *user;
    int32_t records;
};

enum walk_result { WALK_OK, WALK_TRUNCATED, WALK_CALLBACK };

}  // namespace

// Compares the bytes left rather than pos + 4, which could wrap. The memcpy reads the word in the
// machine's byte order and needs no alignment of the buffer.
static bool cursor_word(scene_cursor *c, int32_t *out)
{
    if (c->pos > c->size || c->size - c->pos < 4) return false;
    memcpy(out, c->data + c->pos, 4);
    c->pos += 4;
    return true;
}

// A length-prefixed item: the length, the bytes, a NUL and zero padding to 4 bytes, all
// inside the buffer. The length -1 alone is the absent item.
static bool cursor_text(scene_cursor *c, scene_value *v)
{
    int32_t len;
    if (!cursor_word(c, &len)) return false;
    v->i = len;
    v->len = len;
    v->s = nullptr;
    if (len == -1) return true;
    if (len < -1) return false;
    // Rounds the length plus its NUL up to a multiple of 4: length 3 takes 4 bytes, length 4 takes
    // 8, length 5 takes 8. Widening to 64 bits first keeps a length near INT32_MAX from
    // overflowing.
    uint64_t padded = ((uint64_t)len + 1 + 3) & ~(uint64_t)3;
    if (c->size - c->pos < padded) return false;
    if (c->data[c->pos + (uint64_t)len] != 0) return false;
    // Points into the stream, not at a copy, so the text lasts only as long as the buffer. Bytes
    // inside may themselves be NUL; len holds the full length.
    v->s = (const char *)(c->data + c->pos);
    c->pos += padded;
    return true;
}

static void record_begin(scene_record *rec, int32_t tag, int32_t layout_id, uint64_t offset, int32_t pass_index,
                         int32_t item_index)
{
    rec->tag = tag;
    rec->layout_id = layout_id;
    rec->layout = scene_layout_get(layout_id);
    rec->offset = offset;
    rec->pass_index = pass_index;
    rec->item_index = item_index;
    rec->field_count = 0;
}

// Per layout, a bit for each length-prefixed field; the others are 4-byte words.
static const uint32_t *scene_text_masks()
{
    // Built once, on the first call; C++ makes the initialisation of a local static safe between
    // threads.
    static const std::array<uint32_t, SCENE_LAYOUT_COUNT> masks = [] {
        std::array<uint32_t, SCENE_LAYOUT_COUNT> m{};
        for (int32_t id = 0; id < SCENE_LAYOUT_COUNT; id++) {
            const scene_layout *layout = &scene_layouts[id];
            for (int32_t k = 0; k < layout->field_count; k++) {
                scene_field_type type = layout->fields[k].type;
                if (type == SCENE_FIELD_STR || type == SCENE_FIELD_BYTES) m[id] |= 1u << k;
            }
        }
        return m;
    }();
    return masks.data();
}

// Reads the fields of a layout into `fields`, or with none only moves past them, making the
// same checks. Texts one at a time; each run of words between them bounds-checked once (a
// sprite is one text and thirty words, read for every sprite of every scene).
static bool fields_read(scene_cursor *c, int32_t layout_id, scene_value *fields)
{
    // The layout id is used as an index unchecked, so callers must pass one that exists.
    const int32_t count = scene_layouts[layout_id].field_count;
    const uint32_t texts = scene_text_masks()[layout_id];
    int32_t k = 0;
    while (k < count) {
        if (texts & (1u << k)) {
            scene_value ignored;
            if (!cursor_text(c, fields ? &fields[k] : &ignored)) return false;
            k++;
            continue;
        }
        uint32_t later_texts = texts >> k;
        // Length of the run of words up to the next text. With texts at bits 0 and 4 and k = 1,
        // the shifted mask is 8, so the run is 3 (fields 1 to 3). The zero test is needed because
        // __builtin_ctz(0) is undefined.
        int32_t run = later_texts ? __builtin_ctz(later_texts) : count - k;
        if (run > count - k) run = count - k;
        uint64_t bytes = 4 * (uint64_t)run;
        if (c->pos > c->size || c->size - c->pos < bytes) return false;
        const uint8_t *at = c->data + c->pos;
        for (int32_t end = k + run; fields && k < end; k++, at += 4) {
            scene_value *v = &fields[k];
            // The same four bytes go into both i and f; the field's type in the layout tells which
            // one is meaningful.
            memcpy(&v->i, at, 4);
            memcpy(&v->f, at, 4);
            v->s = nullptr;
            v->len = 0;
        }
        // The loop above does not run without `fields`, so k has to advance here or the outer loop
        // would never end.
        if (!fields) k += run;
        c->pos += bytes;
    }
    return true;
}

static bool record_read_fields(scene_cursor *c, scene_record *rec)
{
    if (!fields_read(c, rec->layout_id, rec->fields)) return false;
    rec->field_count = rec->layout->field_count;
    return true;
}

static bool record_emit(scene_cursor *c, const scene_record *rec)
{
    // Counted before the callback runs, and also when there is no callback.
    c->records++;
    return !c->fn || c->fn(rec, c->user);
}

// Reads one record of a layout at the cursor (its tag, if any, already read) and hands it over.
static walk_result walk_record(scene_cursor *c, scene_record *rec, int32_t tag, int32_t layout_id, uint64_t offset,
                               int32_t pass_index, int32_t item_index)
{
    record_begin(rec, tag, layout_id, offset, pass_index, item_index);
    if (!record_read_fields(c, rec)) return WALK_TRUNCATED;
    return record_emit(c, rec) ? WALK_OK : WALK_CALLBACK;
}

// Nested items carry no tag, so each one's offset is its first field. A count of zero or less
// reads nothing. Each item overwrites `rec`.
static walk_result walk_items(scene_cursor *c, scene_record *rec, int32_t tag, int32_t layout_id, int32_t count,
                              int32_t pass_index)
{
    for (int32_t k = 0; k < count; k++) {
        walk_result w = walk_record(c, rec, tag, layout_id, c->pos, pass_index, k);
        if (w != WALK_OK) return w;
    }
    return WALK_OK;
}

static walk_result walk_shader(scene_cursor *c, scene_record *rec, uint64_t offset, int32_t pass_index)
{
    walk_result w = walk_record(c, rec, SCENE_TAG_SHADER, SCENE_TAG_SHADER, offset, pass_index, -1);
    if (w != WALK_OK) return w;
    // Both counts are copied out now because the first walk_items call reuses `rec` for the
    // texture items.
    int32_t textures = rec->fields[SCENE_SHADER_texture_count].i;
    int32_t uniforms = rec->fields[SCENE_SHADER_uniform_count].i;
    w = walk_items(c, rec, SCENE_TAG_SHADER, SCENE_LAYOUT_SHADER_TEXTURE, textures, pass_index);
    if (w != WALK_OK) return w;
    return walk_items(c, rec, SCENE_TAG_SHADER, SCENE_LAYOUT_SHADER_UNIFORM, uniforms, pass_index);
}

// One pass: its header, its records, its tag 10.
static walk_result walk_pass(scene_cursor *c, scene_record *rec, int32_t pass_index)
{
    walk_result w = walk_record(c, rec, SCENE_TAG_PASSES, SCENE_LAYOUT_PASS_HEADER, c->pos, pass_index, -1);
    if (w != WALK_OK) return w;
    // Asked once per pass, while `rec` still holds the header; without a draws callback every pass
    // is read in full.
    bool draws = !c->draws || c->draws(rec, c->user);
    for (;;) {
        uint64_t at = c->pos;
        int32_t tag;
        if (!cursor_word(c, &tag)) return WALK_TRUNCATED;
        if (tag == SCENE_TAG_PASS_END) return walk_record(c, rec, tag, tag, at, pass_index, -1);
        if (tag == SCENE_TAG_NOP) continue;
        // Records of a pass that is not drawn are stepped over, neither counted nor handed over.
        // Shaders are excepted: the items behind them can only be passed by reading the counts in
        // their fields.
        if (!draws && tag != SCENE_TAG_SHADER && scene_tag_is_pass_record(tag)) {
            if (!fields_read(c, tag, nullptr)) return WALK_TRUNCATED;
            continue;
        }
        if (tag == SCENE_TAG_SHADER) {
            w = walk_shader(c, rec, at, pass_index);
        } else if (scene_tag_is_pass_record(tag)) {
            w = walk_record(c, rec, tag, tag, at, pass_index, -1);
        } else {
            // A tag that has no place in a pass is taken as a lone word, as the interpreter does.
            record_begin(rec, tag, -1, at, pass_index, -1);
            // Goes out with a null layout and no fields, and reading resumes at the very next
            // word.
            w = record_emit(c, rec) ? WALK_OK : WALK_CALLBACK;
        }
        if (w != WALK_OK) return w;
    }
}

static scene_read_result read_result(scene_read_status status, const scene_cursor *c, uint64_t offset)
{
    return scene_read_result{status, offset, c->records};
}

scene_read_result scene_read(const uint8_t *data, uint64_t size, scene_record_fn fn, void *user)
{
    return scene_read_passes(data, size, fn, nullptr, user);
}

scene_read_result scene_read_passes(const uint8_t *data, uint64_t size, scene_record_fn fn, scene_pass_draws_fn draws, void *user)
{
    scene_cursor c = {data, size, SCENE_HEADER_SIZE, fn, draws, user, 0};
    // Also guarantees that pos, which starts just behind the header, is not beyond size.
    if (!data || size < SCENE_HEADER_SIZE) return read_result(SCENE_READ_REFUSED, &c, 0);
    // The record is large (31 fields); one is reused for the whole walk.
    scene_record rec;
    while (c.pos < c.size) {
        uint64_t at = c.pos;
        int32_t tag;
        if (!cursor_word(&c, &tag)) return read_result(SCENE_READ_TRUNCATED, &c, at);
        if (tag == SCENE_TAG_NOP) continue;
        // Without a known top-level layout the record's length is unknown, so the walk cannot go
        // on; the offset is that of the tag.
        if (!scene_tag_is_top_record(tag)) return read_result(SCENE_READ_STOPPED, &c, at);
        walk_result w = walk_record(&c, &rec, tag, tag, at, -1, -1);
        if (w == WALK_OK && tag == SCENE_TAG_A11Y_NODES)
            w = walk_items(&c, &rec, tag, SCENE_LAYOUT_A11Y_NODE, rec.fields[SCENE_A11Y_NODES_count].i, -1);
        if (w == WALK_OK && tag == SCENE_TAG_PASSES) {
            // Copied before the loop, since walk_pass overwrites `rec`.
            int32_t passes = rec.fields[SCENE_PASSES_pass_count].i;
            for (int32_t p = 0; p < passes && w == WALK_OK; p++) w = walk_pass(&c, &rec, p);
        }
        // The offset is the start of the enclosing top-level record, even when the data ran out
        // deep inside a pass.
        if (w == WALK_TRUNCATED) return read_result(SCENE_READ_TRUNCATED, &c, at);
        // Here the offset is just past the record the callback declined.
        if (w == WALK_CALLBACK) return read_result(SCENE_READ_CALLBACK, &c, c.pos);
    }
    return read_result(SCENE_READ_END, &c, c.size);
}

scene_read_result scene_read_stream(const ThreadStream *stream, scene_record_fn fn, void *user)
{
    // Only the bytes up to write_pos are read.
    if (!stream || stream->error) return scene_read_result{SCENE_READ_REFUSED, 0, 0};
    return scene_read(stream->data, stream->write_pos, fn, user);
}
