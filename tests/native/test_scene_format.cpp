// The scene record table and the generic reader: layouts, placement, truncation.
#include "test_scene_decode.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The record table is checked against literal numbers, and the reader is then driven over scenes
// packed by hand. sample_scene holds nearly every structure the reader has to follow, and three
// tests use it: one for the full walk, one for every cut length, and one for stepping over passes
// that draw nothing. Each caller frees the stream it gets. Expected counts and lists are spelled
// out, so a change to the format or to the sample must be made here as well.
TEST(SceneFormat, FieldCountsPerTag)
{
    // Fields after the tag, per tag 0..36 (the counted items of 9, 22 and 36 are separate).
    const int32_t expected[SCENE_TAG_COUNT] = {0, 12, 31, 19, 10, 12, 10, 1, 2, 2, 0, 1, 1, 1, 3, 4, 1, 3, 1, 31,
                                               1, 1, 1, 0, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 0, 0, 10};
    for (int32_t tag = 0; tag < SCENE_TAG_COUNT; tag++) {
        const scene_layout *l = scene_layout_get(tag);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->id, tag);
        EXPECT_EQ(l->field_count, expected[tag]) << l->name;
    }
    EXPECT_STREQ(scene_layout_get(SCENE_TAG_RESET_TEXTURE_CACHE)->name, "SCENE_TAG_RESET_TEXTURE_CACHE");
    EXPECT_EQ(scene_layout_get(SCENE_LAYOUT_PASS_HEADER)->field_count, 9);
    EXPECT_EQ(scene_layout_get(SCENE_LAYOUT_A11Y_NODE)->field_count, 8);
    // Triangle: the blend mode precedes the texture scale; the corner colours default to the first's.
    EXPECT_EQ(SCENE_TRIANGLE_blendmode_enum + 1, SCENE_TRIANGLE_texture_scale);
    // For a corner colour, default_i holds the index of the field to copy from, not a colour
    // value.
    EXPECT_EQ(scene_layout_get(SCENE_TAG_TRIANGLE)->fields[SCENE_TRIANGLE_a3].default_i, SCENE_TRIANGLE_a);
    std::vector<int32_t> pass_tags;
    for (int32_t t = 0; t < SCENE_TAG_COUNT; t++)
        if (scene_tag_is_pass_record(t)) pass_tags.push_back(t);
    EXPECT_EQ(pass_tags, (std::vector<int32_t>{1, 2, 3, 4, 5, 19, 36}));
}

TEST(SceneFormat, ConversionOfFloatsToIntegers)
{
    // The fraction is cut off towards zero, so -2.9 gives -2 and not -3. Values out of range stop
    // at the nearest limit, and NaN gives 0.
    struct { double in; int32_t out; } cases[] = {
        {2.9, 2}, {-2.9, -2}, {0.4, 0}, {1e12, INT32_MAX}, {-1e12, INT32_MIN}, {std::nan(""), 0},
    };
    for (auto c : cases) EXPECT_EQ(scene_i32_from_double(c.in), c.out) << c.in;
    // Integers are treated differently from floats: the low 32 bits are kept instead of clamping.
    // The input is 2^32 + 5, which leaves 5.
    EXPECT_EQ(scene_i32_from_int64(0x1'0000'0005LL), 5);
}

// A scene of every kind of structure: commands, nodes, a pass block with a shader record.
ThreadStream *sample_scene()
{
    ThreadStream *s = scene_stream_new();
    threadstream_pack_int(s, SCENE_TAG_SET_WINDOW_TITLE);
    threadstream_pack_string(s, "title");
    threadstream_pack_int(s, SCENE_TAG_A11Y_NODES);
    threadstream_pack_int(s, 1);
    // One node has eight fields: an id, three absent texts and four floats.
    threadstream_pack_string(s, "id");
    for (int k = 0; k < 3; k++) threadstream_pack_string(s, nullptr);
    for (int k = 0; k < 4; k++) threadstream_pack_float(s, 1.5f);
    threadstream_pack_int(s, SCENE_TAG_PASSES);
    threadstream_pack_int(s, 0);  // an empty block: the next record is top level again
    threadstream_pack_int(s, 0);
    scene_open_test_pass(s);
    threadstream_pack_int(s, SCENE_TAG_NOP);
    threadstream_pack_int(s, SCENE_TAG_RAISE_WINDOW);  // stray in a pass: taken as a lone word
    threadstream_pack_int(s, SCENE_TAG_LINE);
    // Each field holds its own index, so a field read from the wrong place shows up. The last one,
    // blendmode_enum, must read 9.
    for (int k = 0; k < 10; k++) threadstream_pack_int(s, k);
    threadstream_pack_int(s, SCENE_TAG_SHADER);
    threadstream_pack_string(s, "");
    for (int k = 0; k < 3; k++) threadstream_pack_int(s, 0);
    threadstream_pack_int(s, 7);
    for (int k = 0; k < 3; k++) threadstream_pack_string(s, "p");
    // The last two shader fields count the textures and uniforms that follow the record, one of
    // each here. The reader relies on these counts to find where the items end.
    threadstream_pack_int(s, 1);
    threadstream_pack_int(s, 1);
    threadstream_pack_string(s, "tex");
    threadstream_pack_int(s, 1);
    threadstream_pack_float(s, 0.25f);
    scene_close_test_pass(s);
    threadstream_pack_int(s, SCENE_TAG_TOGGLE_CURSOR);
    threadstream_pack_int(s, 1);
    return s;
}

TEST(SceneFormat, ReaderWalksCommandsNodesPassesAndShaderItems)
{
    ThreadStream *s = sample_scene();
    DecodedScene d = decode_stream(s);
    EXPECT_EQ(d.result.status, SCENE_READ_END);
    // The walk must end exactly at the last byte written, which shows that no field was skipped or
    // read twice.
    EXPECT_EQ(d.result.offset, s->write_pos);
    // The NOP packed in the pass has no entry here because it is not handed over. The -1 is the
    // stray word, which has no layout but keeps its tag.
    EXPECT_EQ(d.layout_ids(), (std::vector<int32_t>{SCENE_TAG_SET_WINDOW_TITLE, SCENE_TAG_A11Y_NODES,
                                                    SCENE_LAYOUT_A11Y_NODE, SCENE_TAG_PASSES, SCENE_TAG_PASSES,
                                                    SCENE_LAYOUT_PASS_HEADER, -1, SCENE_TAG_LINE, SCENE_TAG_SHADER,
                                                    SCENE_LAYOUT_SHADER_TEXTURE, SCENE_LAYOUT_SHADER_UNIFORM,
                                                    SCENE_TAG_PASS_END, SCENE_TAG_TOGGLE_CURSOR}));
    EXPECT_EQ(d.records[0].s("title"), "title");
    EXPECT_EQ(d.records[2].s("a11y_id"), "id");
    EXPECT_TRUE(d.records[2].is_absent("a11y_text"));
    EXPECT_EQ(d.records[2].f("h"), 1.5f);
    EXPECT_EQ(d.records[6].tag, SCENE_TAG_RAISE_WINDOW);
    EXPECT_EQ(d.records[7].i("blendmode_enum"), 9);
    EXPECT_EQ(d.records[7].pass_index, 0);
    EXPECT_EQ(d.records[8].i("compiled_at"), 7);
    EXPECT_EQ(d.records[9].s("name"), "tex");
    EXPECT_EQ(d.records[10].f("value"), 0.25f);
    // The command after the pass end is at top level again, so its pass index is back to -1.
    EXPECT_EQ(d.records[12].pass_index, -1);
    threadstream_free(s);
}

TEST(SceneFormat, HeaderOnlySceneIsEmptyAndValid)
{
    ThreadStream *s = scene_stream_new();
    DecodedScene d = decode_stream(s);
    EXPECT_EQ(d.result.status, SCENE_READ_END);
    EXPECT_TRUE(d.records.empty());
    // The bytes are the same ones just accepted. The error flag alone makes the stream refused.
    s->error = 1;
    EXPECT_EQ(scene_read_stream(s, nullptr, nullptr).status, SCENE_READ_REFUSED);
    threadstream_free(s);
    uint8_t short_header[4] = {};
    EXPECT_EQ(scene_read(short_header, 4, nullptr, nullptr).status, SCENE_READ_REFUSED);
}

TEST(SceneFormat, PassRecordAtTopLevelStopsTheScene)
{
    // The first three tags are valid only inside a pass. 37 is one past the last tag, 36, and -4
    // lies below the first.
    for (int32_t tag : std::vector<int32_t>{SCENE_TAG_SPRITE, SCENE_TAG_PASS_END, SCENE_TAG_SHADER, 37, -4}) {
        ThreadStream *s = scene_stream_new();
        threadstream_pack_int(s, SCENE_TAG_RAISE_WINDOW);
        uint64_t at = s->write_pos;
        threadstream_pack_int(s, tag);
        // 31 words are enough for the longest of these records, the sprite, so the stop cannot
        // come from running out of bytes.
        for (int k = 0; k < 31; k++) threadstream_pack_int(s, 0);
        scene_open_test_pass(s);
        scene_close_test_pass(s);
        DecodedScene d = decode_stream(s);
        EXPECT_EQ(d.result.status, SCENE_READ_STOPPED) << tag;
        // The reported offset is the start of the misplaced tag, not the place where its fields
        // would end.
        EXPECT_EQ(d.result.offset, at);
        EXPECT_EQ(d.records.size(), 1u) << "nothing after the misplaced record is read";
        threadstream_free(s);
    }
}

TEST(SceneFormat, MalformedTextsAreRefused)
{
    // Lengths below -1, and texts without their NUL, end the scene as truncated.
    for (int32_t bad : {-5, 0}) {
        ThreadStream *s = scene_stream_new();
        threadstream_pack_int(s, SCENE_TAG_OPEN_URL);
        // For -5 the length itself is bad. For 0 the length is 3, which needs a NUL as the fourth
        // byte, but that byte is another "A".
        threadstream_pack_int(s, bad < 0 ? bad : 3);
        threadstream_pack_int(s, bad < 0 ? 0 : 0x41414141);  // "AAAA": no NUL within the length
        DecodedScene d = decode_stream(s);
        EXPECT_EQ(d.result.status, SCENE_READ_TRUNCATED);
        EXPECT_TRUE(d.records.empty());
        threadstream_free(s);
    }
}

// Every prefix of a scene, placed so that the byte after it is an unmapped page: the reader
// never touches it, hands over only whole records, and reports the cut.
TEST(SceneFormat, TruncatedScenesNeverReadPastTheEnd)
{
    ThreadStream *s = sample_scene();
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    uint8_t *mem = (uint8_t *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    // The second page may not be touched, so reading even one byte too many crashes the test
    // instead of passing unnoticed.
    ASSERT_EQ(mprotect(mem + page, page, PROT_NONE), 0);
    size_t full_records = decode_stream(s).records.size();
    // Cuts start at 8, the size of the header, because anything shorter is refused rather than
    // truncated.
    for (uint64_t size = 8; size < s->write_pos; size++) {
        // The copy ends exactly at the page boundary: at + size equals mem + page. The sample has
        // to fit in one page for this to work.
        uint8_t *at = mem + page - size;
        memcpy(at, s->data, (size_t)size);
        DecodedScene d = decode_scene(at, size);
        // Even the longest cut loses a byte of the last record, so at least that record must be
        // missing.
        EXPECT_LT(d.records.size(), full_records);
        if (d.result.status == SCENE_READ_END) continue;  // a cut between top-level records
        EXPECT_EQ(d.result.status, SCENE_READ_TRUNCATED) << size;
    }
    munmap(mem, 2 * page);
    threadstream_free(s);
}

// A pass said to draw nothing has its drawing records stepped over: not handed over, but
// checked as closely, so that the walk ends where, and as, the full walk ends.
TEST(SceneFormat, PassesThatDrawNothingAreSteppedOverWithTheSameChecks)
{
    ThreadStream *s = sample_scene();
    auto no_pass_draws = [](const scene_record *, void *) { return false; };
    auto ids = [](const uint8_t *data, uint64_t size, scene_pass_draws_fn draws, scene_read_result *r) {
        std::vector<int32_t> v;
        *r = scene_read_passes(data, size, [](const scene_record *rec, void *u) {
            ((std::vector<int32_t> *)u)->push_back(rec->layout_id);
            return true;
        }, draws, &v);
        return v;
    };
    scene_read_result r;
    std::vector<int32_t> stepped = ids(s->data, s->write_pos, no_pass_draws, &r);
    EXPECT_EQ(r.status, SCENE_READ_END);
    // Compared with the full walk, just the line record is gone. The pass header, the stray word,
    // the shader record with its items and the pass end are still handed over.
    EXPECT_EQ(stepped, (std::vector<int32_t>{SCENE_TAG_SET_WINDOW_TITLE, SCENE_TAG_A11Y_NODES, SCENE_LAYOUT_A11Y_NODE,
                                             SCENE_TAG_PASSES, SCENE_TAG_PASSES, SCENE_LAYOUT_PASS_HEADER, -1,
                                             SCENE_TAG_SHADER, SCENE_LAYOUT_SHADER_TEXTURE, SCENE_LAYOUT_SHADER_UNIFORM,
                                             SCENE_TAG_PASS_END, SCENE_TAG_TOGGLE_CURSOR}));
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    uint8_t *mem = (uint8_t *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    ASSERT_EQ(mprotect(mem + page, page, PROT_NONE), 0);
    for (uint64_t size = 8; size < s->write_pos; size++) {
        uint8_t *at = mem + page - size;
        memcpy(at, s->data, (size_t)size);
        // Both walks read the same cut bytes against the closed page. Equal status and offset at
        // every length mean that stepping over a record checks its bounds as the full walk does.
        scene_read_result full = scene_read(at, size, nullptr, nullptr), quick;
        ids(at, size, no_pass_draws, &quick);
        EXPECT_EQ(quick.status, full.status) << size;
        EXPECT_EQ(quick.offset, full.offset) << size;
    }
    munmap(mem, 2 * page);
    threadstream_free(s);

    // A sprite whose path lacks its NUL, or has a length below -1, is refused stepped over too.
    for (int32_t bad : {-5, 0}) {
        ThreadStream *m = scene_stream_new();
        scene_open_test_pass(m);
        threadstream_pack_int(m, SCENE_TAG_SPRITE);
        threadstream_pack_int(m, bad < 0 ? bad : 3);
        threadstream_pack_int(m, bad < 0 ? 0 : 0x41414141);
        // With the path, these 30 words make up the sprite's 31 fields. The record is long enough,
        // so only its text can cause the refusal.
        for (int k = 0; k < 30; k++) threadstream_pack_int(m, 0);
        scene_close_test_pass(m);
        scene_read_result quick;
        ids(m->data, m->write_pos, no_pass_draws, &quick);
        EXPECT_EQ(quick.status, SCENE_READ_TRUNCATED) << bad;
        // The full walk is run on the same bytes, so the two ways of reading are also held to each
        // other and not just to the expected status.
        EXPECT_EQ(quick.status, scene_read(m->data, m->write_pos, nullptr, nullptr).status) << bad;
        threadstream_free(m);
    }
}

}  // namespace
