// The scene stream: the tags, the layout of every record (scene/scene_format.def), and a reader
// that walks a scene and hands each record's decoded fields to a callback.
//
// A scene is an 8-byte header (ticks, marker 1) and records back to back up to the write
// position. A record is an i32 tag and that tag's fields; there is no length and no terminator.
// Top-level records stand outside passes; a tag 9 opens a pass block of `pass_count` passes,
// each an untagged pass header, pass records (tags 1-5, 19, 36) and a tag 10.
//
// Usage from C++:
//     scene_read_result r = scene_read_each(data, size, [&](const scene_record &rec) {
//         if (rec.layout_id == SCENE_TAG_SPRITE) draw(rec.fields[SCENE_SPRITE_path].s, rec.fields[SCENE_SPRITE_x].f);
//         return true;   // false stops the walk
//     });
#pragma once
#include <cstdint>

struct ThreadStream;

enum scene_tag : int32_t {
    SCENE_TAG_NOP = 0,
    SCENE_TAG_SOLID = 1,
    SCENE_TAG_SPRITE = 2,
    SCENE_TAG_LABEL = 3,
    SCENE_TAG_LINE = 4,
    SCENE_TAG_BORDER = 5,
    SCENE_TAG_SCREENSHOT = 6,
    SCENE_TAG_SET_GRID = 7,
    SCENE_TAG_SET_ASPECT = 8,
    SCENE_TAG_PASSES = 9,
    SCENE_TAG_PASS_END = 10,
    SCENE_TAG_UNLOAD_SPRITE = 11,
    SCENE_TAG_TOGGLE_CURSOR = 12,
    SCENE_TAG_TOGGLE_FULLSCREEN = 13,
    SCENE_TAG_SET_WINDOW_SCALE = 14,
    SCENE_TAG_UPLOAD_PIXEL_ARRAY = 15,
    SCENE_TAG_OPEN_URL = 16,
    SCENE_TAG_SET_CURSOR = 17,
    SCENE_TAG_SET_SYSTEM_CURSOR = 18,
    SCENE_TAG_TRIANGLE = 19,
    SCENE_TAG_SET_MOUSE_GRAB = 20,
    SCENE_TAG_SET_WINDOW_TITLE = 21,
    SCENE_TAG_A11Y_NODES = 22,
    SCENE_TAG_MOVE_WINDOW_TO_NEXT_DISPLAY = 23,
    SCENE_TAG_MAXIMIZE_WINDOW = 24,
    SCENE_TAG_TOGGLE_ORIENTATION = 25,
    SCENE_TAG_SET_SCALE_QUALITY = 26,
    SCENE_TAG_SET_HD_MAX_SCALE = 27,
    SCENE_TAG_TOGGLE_HD_LETTERBOX = 28,
    SCENE_TAG_TOGGLE_ORIENTATION_NO_RESIZE = 29,
    SCENE_TAG_SET_WINDOW_SIZE = 30,
    SCENE_TAG_SET_WINDOW_POSITION = 31,
    SCENE_TAG_RAISE_WINDOW = 32,
    SCENE_TAG_START_TEXT_INPUT = 33,
    SCENE_TAG_STOP_TEXT_INPUT = 34,
    SCENE_TAG_RESET_TEXTURE_CACHE = 35,
    SCENE_TAG_SHADER = 36,
    SCENE_TAG_COUNT = 37,
};

// Layout ids: 0..36 are the tags; the untagged items follow.
enum scene_layout_id : int32_t {
    SCENE_LAYOUT_PASS_HEADER = 37,     // after a tag 9, once per pass
    SCENE_LAYOUT_A11Y_NODE = 38,       // after a tag 22, `count` of them
    SCENE_LAYOUT_SHADER_TEXTURE = 39,  // after a tag 36, `texture_count` of them
    SCENE_LAYOUT_SHADER_UNIFORM = 40,  // after the textures, `uniform_count` of them
    SCENE_LAYOUT_COUNT = 41,
};

enum scene_field_type : uint8_t {
    SCENE_FIELD_I32,
    SCENE_FIELD_F32,
    SCENE_FIELD_BOOL,   // an i32 that is 0 or 1
    SCENE_FIELD_STR,    // length-prefixed text; the length -1 alone is the absent string
    SCENE_FIELD_BYTES,  // length-prefixed binary data
    SCENE_FIELD_WORD,   // 4 bytes, an f32 or an i32 as an earlier field says (shader uniforms)
};

enum scene_default_kind : uint8_t {
    SCENE_DEFAULT_VALUE,          // default_i / default_f / default_s (null text: absent string)
    SCENE_DEFAULT_REQUIRED,       // writers always have a value
    SCENE_DEFAULT_SCALE_QUALITY,  // the cvar game_metadata.scale_quality
    SCENE_DEFAULT_FIELD,          // the value of the field at index default_i of the same record
};

enum scene_placement : uint8_t {
    SCENE_PLACE_ANY,     // tag 0 only
    SCENE_PLACE_TOP,     // outside any pass
    SCENE_PLACE_PASS,    // inside a pass only
    SCENE_PLACE_NESTED,  // untagged items
};

struct scene_field_layout {
    const char *name;
    scene_field_type type;
    scene_default_kind default_kind;
    int32_t default_i;      // i32 and bool defaults; the source field for SCENE_DEFAULT_FIELD
    float default_f;        // f32 defaults
    const char *default_s;  // str defaults; nullptr is the absent string
};

struct scene_layout {
    int32_t id;           // the tag, or a scene_layout_id
    const char *name;     // "SCENE_TAG_SPRITE", "SCENE_LAYOUT_PASS_HEADER"
    scene_placement placement;
    int32_t field_count;  // fixed fields (the counted items of tags 9, 22 and 36 follow as their own records)
    const scene_field_layout *fields;
};

// Field indices per layout: SCENE_<LAYOUT>_<field>, e.g. SCENE_SPRITE_path, SCENE_PASS_HEADER_target,
// and SCENE_<LAYOUT>_FIELD_COUNT.
#define SCENE_LAYOUT_BEGIN(L, id, place) enum scene_fields_##L : int32_t {
#define SCENE_FIELD(L, f, type, dk, di, df, ds) SCENE_##L##_##f,
#define SCENE_LAYOUT_END(L) SCENE_##L##_FIELD_COUNT };
#include "scene/scene_format.def"
#undef SCENE_LAYOUT_BEGIN
#undef SCENE_FIELD
#undef SCENE_LAYOUT_END

enum { SCENE_MAX_FIELDS = 31, SCENE_HEADER_SIZE = 8 };

// The layout of a tag or nested item (0..40), or nullptr.
const scene_layout *scene_layout_get(int32_t id);
// Index of a field by name in a layout, or -1.
int32_t scene_layout_field_index(const scene_layout *layout, const char *name);
// Tags 0..36.
bool scene_tag_is_known(int32_t tag);
bool scene_tag_is_pass_record(int32_t tag);  // 1-5, 19, 36 (tag 10 ends a pass, 0 is skipped anywhere)
bool scene_tag_is_top_record(int32_t tag);   // 6-9, 11-18, 20-35

// One decoded field. 4-byte fields keep their bits in both i and f (read the one the type
// says; a WORD is read by the record's type field). Texts point into the scene buffer, where
// they are NUL-terminated; an absent string is s == nullptr, len == -1.
struct scene_value {
    int32_t i;
    float f;
    const char *s;
    int32_t len;
};

struct scene_record {
    int32_t tag;                 // the tag read (for nested items, the tag they follow)
    int32_t layout_id;           // the tag, or a scene_layout_id; -1 for a stray tag in a pass
    const scene_layout *layout;  // nullptr for a stray tag
    uint64_t offset;             // byte offset of the record's tag (nested items: first field)
    int32_t pass_index;          // index of the pass within its block, -1 at top level
    int32_t item_index;          // index of a nested item among its siblings, else -1
    int32_t field_count;
    scene_value fields[SCENE_MAX_FIELDS];
};

enum scene_read_status {
    SCENE_READ_END,         // every record up to the end was read
    SCENE_READ_STOPPED,     // a pass record, tag 10 or unknown tag at top level ended the scene
    SCENE_READ_TRUNCATED,   // a record, a text or a pass block ran past the end, or a text was malformed
    SCENE_READ_CALLBACK,    // the callback asked to stop
    SCENE_READ_REFUSED,     // the stream's error flag is set, or no header
};

struct scene_read_result {
    scene_read_status status;
    uint64_t offset;   // where reading stopped (the size at SCENE_READ_END)
    int32_t records;   // records handed to the callback
};

// Return false to stop the walk.
typedef bool (*scene_record_fn)(const scene_record *record, void *user);

// Walks the records of a scene held in data[0..size) (header included). Every record is
// handed over whole; a record cut short is never handed over. Nothing past size is read.
// Stray tags inside a pass (0 is skipped; top-level or unknown tags are consumed as a lone
// i32, as the interpreter does) are handed over with layout nullptr and no fields.
scene_read_result scene_read(const uint8_t *data, uint64_t size, scene_record_fn fn, void *user);
// Asked after a pass header has been handed over: false when the pass draws nothing. Its
// drawing records (tags 1 to 5 and 19) are then stepped over, with the same length checks, and
// not handed over; its shader records and its tag 10 still are.
typedef bool (*scene_pass_draws_fn)(const scene_record *header, void *user);
scene_read_result scene_read_passes(const uint8_t *data, uint64_t size, scene_record_fn fn, scene_pass_draws_fn draws, void *user);
// The same over a stream's bytes up to its write position; refused when its error flag is set.
scene_read_result scene_read_stream(const ThreadStream *stream, scene_record_fn fn, void *user);

template <typename F>
scene_read_result scene_read_each(const uint8_t *data, uint64_t size, F &&f)
{
    return scene_read(data, size, [](const scene_record *r, void *u) -> bool { return (*(F *)u)(*r); }, (void *)&f);
}

// Value conversion shared by every writer: a Ruby Float to an i32 field truncates toward
// zero; values outside the 32-bit range saturate and NaN gives 0.
int32_t scene_i32_from_double(double value);
// An Integer's low 32 bits.
inline int32_t scene_i32_from_int64(int64_t value) { return (int32_t)(uint32_t)(uint64_t)value; }
