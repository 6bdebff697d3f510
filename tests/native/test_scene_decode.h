// Test helpers: decode a scene with the engine's reader into plain records whose fields can
// be looked up by name, and capture what Ruby code packs into a scene.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "scene/scene_format.h"
#include "scene/threadstream.h"

// Packed scenes become records that own their texts and answer by field name, so tests need not
// know field positions. decode_stream passes the written bytes to decode_scene, whose callback
// copies each record the engine's reader hands over, in reading order. The remaining helpers work
// the other way and pack the scene header and a minimal window pass, which a test must open before
// and close after its pass records.
struct DecodedRecord {
    int32_t tag = 0;
    // Stays -1 for a word the reader hands over without a layout, such as a stray command inside a
    // pass.
    int32_t layout_id = -1;
    int32_t pass_index = -1;
    int32_t item_index = -1;
    // The three vectors run in parallel: entry k of each belongs to field k of the layout.
    std::vector<scene_value> values;
    std::vector<std::string> texts;   // copies of text fields ("" for numbers)
    std::vector<bool> absent;         // absent strings

    int index(const char *name) const
    {
        int k = scene_layout_field_index(scene_layout_get(layout_id), name);
        // An unknown name fails the test but does not stop it. The negative index goes back to the
        // accessors, which answer with a stand-out value such as -12345 instead of indexing out of
        // range.
        EXPECT_GE(k, 0) << "no field " << name << " in layout " << layout_id;
        return k;
    }
    float f(const char *name) const { int k = index(name); return k < 0 ? -12345.0f : values[k].f; }
    int32_t i(const char *name) const { int k = index(name); return k < 0 ? -12345 : values[k].i; }
    std::string s(const char *name) const { int k = index(name); return k < 0 ? "<none>" : texts[k]; }
    bool is_absent(const char *name) const { int k = index(name); return k >= 0 && absent[k]; }
    // Every field the table gives a plain default, compared with that default; "" when all match.
    std::string differences_from_defaults(const std::vector<std::string> &except) const
    {
        const scene_layout *layout = scene_layout_get(layout_id);
        std::string out;
        for (int k = 0; k < layout->field_count; k++) {
            const scene_field_layout &fl = layout->fields[k];
            // Fields with another kind of default, such as one taken from a different field, have
            // no fixed value to compare with.
            bool skip = fl.default_kind != SCENE_DEFAULT_VALUE;
            for (const auto &e : except) skip = skip || e == fl.name;
            if (skip) continue;
            bool same = true;
            switch (fl.type) {
            case SCENE_FIELD_F32: same = values[k].f == fl.default_f; break;
            case SCENE_FIELD_I32:
            case SCENE_FIELD_BOOL: same = values[k].i == fl.default_i; break;
            case SCENE_FIELD_STR:
            case SCENE_FIELD_BYTES:
                // A null default text means the field should be absent, which is not the same as
                // present and empty.
                same = fl.default_s ? (!absent[k] && texts[k] == fl.default_s) : absent[k];
                break;
            default: break;
            }
            if (!same) out += std::string(fl.name) + " ";
        }
        return out;
    }
};

struct DecodedScene {
    scene_read_result result{};
    std::vector<DecodedRecord> records;

    std::vector<DecodedRecord> with_layout(int32_t id) const
    {
        std::vector<DecodedRecord> out;
        for (const auto &r : records)
            if (r.layout_id == id) out.push_back(r);
        return out;
    }
    std::vector<int32_t> layout_ids() const
    {
        std::vector<int32_t> out;
        for (const auto &r : records) out.push_back(r.layout_id);
        return out;
    }
};

inline DecodedScene decode_scene(const uint8_t *data, uint64_t size)
{
    DecodedScene scene;
    scene.result = scene_read_each(data, size, [&](const scene_record &rec) {
        DecodedRecord d;
        d.tag = rec.tag;
        d.layout_id = rec.layout_id;
        d.pass_index = rec.pass_index;
        d.item_index = rec.item_index;
        for (int k = 0; k < rec.field_count; k++) {
            const scene_value &v = rec.fields[k];
            d.values.push_back(v);
            scene_field_type type = rec.layout->fields[k].type;
            bool text = type == SCENE_FIELD_STR || type == SCENE_FIELD_BYTES;
            // Length -1 marks an absent text and 0 an empty one. Both give "" in texts, so this
            // flag is what tells them apart.
            d.absent.push_back(text && v.len == -1);
            d.texts.push_back(text && v.s ? std::string(v.s, (size_t)v.len) : std::string());
        }
        // Returning true below asks the reader to go on to the next record.
        scene.records.push_back(d);
        return true;
    });
    return scene;
}

inline DecodedScene decode_stream(const ThreadStream *s)
{
    return decode_scene(s->data, s->write_pos);
}

// A stream with the scene header, as the simulation step starts it.
inline ThreadStream *scene_stream_new()
{
    // The header is two ints, 8 bytes, and a scene shorter than that is refused by the reader.
    ThreadStream *s = threadstream_allocate();
    threadstream_pack_int(s, 0);
    threadstream_pack_int(s, 1);
    return s;
}

// Opens a pass block of one window pass, so that pass records packed next decode in place.
inline void scene_open_test_pass(ThreadStream *s)
{
    threadstream_pack_int(s, SCENE_TAG_PASSES);
    // One pass, no screenshot, then the nine header fields: four ints, the target and four ints.
    // The null target is what makes it the window pass.
    threadstream_pack_int(s, 1);
    threadstream_pack_int(s, 0);
    for (int k = 0; k < 4; k++) threadstream_pack_int(s, 0);
    threadstream_pack_string(s, nullptr);
    for (int k = 0; k < 4; k++) threadstream_pack_int(s, 0);
}

inline void scene_close_test_pass(ThreadStream *s)
{
    threadstream_pack_int(s, SCENE_TAG_PASS_END);
}
