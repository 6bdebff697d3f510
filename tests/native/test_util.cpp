/*
 * Tests the host's helper functions by feeding them fixed inputs and comparing the results with
 * expected values: text decoding and splitting, path checks, threads, file access, shared
 * libraries and the native that reloads Ruby files. The text tests are tables of cases run in a
 * loop. The file tests work in a temporary folder that PhysFS also sees; they prepare and check
 * files through the plain file system, so a helper is not tested by itself. The reload tests add
 * an mruby interpreter on top of that folder, run Ruby snippets in it and compare the inspected
 * results as text, while SDL's log is redirected into a string for the length of each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <SDL.h>
#include <physfs.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/dump.h>
#include <mruby/irep.h>
#include <mruby/proc.h>
#include <mruby/string.h>

#include "host/game.h"
#include "host/host_natives.h"
#include "host/log.h"
#include "host/physfs_rwops.h"
#include "host/util.h"
#include "render/texture_cache.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Makes raw bytes readable in failure messages: the bytes C3 41 come out as "C3 41 ", with a space
// after the last one too.
std::string hex(const std::string &bytes)
{
    std::string out;
    // Two digits, the space and the NUL fill these four bytes exactly.
    char buf[4];
    // The loop variable must be unsigned: a signed char holding 0xC3 would be widened to a
    // negative int and print as FFFFFFC3.
    for (unsigned char c : bytes) {
        snprintf(buf, sizeof(buf), "%02X ", c);
        out += buf;
    }
    return out;
}

// Goes around PhysFS, so tests can place files where they like, and replaces a file that already
// exists.
void write_native(const fs::path &path, const std::string &bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

// Gives an empty string for a missing file as well as for an empty one, so a test that cares about
// the difference has to check that the file exists.
std::string read_native(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Copies a null-terminated array of C strings. A null array gives an empty vector, and each
// element is read only up to its first NUL.
std::vector<std::string> lines_of(char **lines)
{
    std::vector<std::string> out;
    for (int i = 0; lines && lines[i]; i++) out.push_back(lines[i]);
    return out;
}

// A ZIP archive of stored (uncompressed) entries, as the executable's own archive may hold.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>> &entries)
{
    // The entries go straight into zip, while their directory records collect in central, which
    // has to follow the last entry.
    std::string zip, central;
    // ZIP numbers are little-endian, low byte first: 0x04034b50 is written as 50 4B 03 04.
    auto u16 = [](std::string &s, uint16_t v) { s.push_back((char)(v & 0xFF)); s.push_back((char)(v >> 8)); };
    auto u32 = [&](std::string &s, uint32_t v) { u16(s, (uint16_t)(v & 0xFFFF)); u16(s, (uint16_t)(v >> 16)); };
    for (const auto &[name, data] : entries) {
        uint32_t crc = (uint32_t)crc32(0, (const Bytef *)data.data(), (uInt)data.size());
        // Taken before the entry's header is appended, because the directory record must point at
        // the start of that header. The first entry gets 0.
        uint32_t offset = (uint32_t)zip.size();
        u32(zip, 0x04034b50); u16(zip, 20); u16(zip, 0); u16(zip, 0); u16(zip, 0); u16(zip, 0x21);
        // The size appears twice, once as the compressed and once as the uncompressed size; for
        // stored data they are the same number.
        u32(zip, crc); u32(zip, (uint32_t)data.size()); u32(zip, (uint32_t)data.size());
        u16(zip, (uint16_t)name.size()); u16(zip, 0);
        zip += name;
        zip += data;
        // The directory record repeats the checksum, sizes and name of the local header and ends
        // with the offset, by which a reader finds the entry.
        u32(central, 0x02014b50); u16(central, 20); u16(central, 20); u16(central, 0); u16(central, 0);
        u16(central, 0); u16(central, 0x21); u32(central, crc); u32(central, (uint32_t)data.size());
        u32(central, (uint32_t)data.size()); u16(central, (uint16_t)name.size()); u16(central, 0);
        u16(central, 0); u16(central, 0); u16(central, 0); u32(central, 0); u32(central, offset);
        central += name;
    }
    // Must be read before the directory is appended, since the end record stores where the
    // directory begins.
    uint32_t central_offset = (uint32_t)zip.size();
    zip += central;
    // The end record closes the archive: the entry count twice (this disk and all disks), then the
    // size and offset of the directory, then an empty archive comment.
    u32(zip, 0x06054b50); u16(zip, 0); u16(zip, 0); u16(zip, (uint16_t)entries.size());
    u16(zip, (uint16_t)entries.size()); u32(zip, (uint32_t)central.size()); u32(zip, central_offset);
    u16(zip, 0);
    return zip;
}

}  // namespace

// Checks how far the cursor moves as well as the value, because callers go on from there after bad
// input. A broken sequence costs one byte: C3 41 is invalid and leaves the cursor on 41, which can
// then be read as "A". A complete but forbidden sequence is skipped whole, such as the three bytes
// of E0 80 80. At the NUL the cursor stays put.
TEST(Util, Utf8CodepointDecodesAndAdvances)
{
    struct Case {
        std::string bytes;
        uint32_t value;
        int advance;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"A", 'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xC3\x41", UTF8_INVALID, 1},           // missing continuation
        {"\xC3", UTF8_INVALID, 1},               // cut off by the NUL
        {"\xC1\xBF", UTF8_INVALID, 2},           // overlong two-byte form
        {"\x80", UTF8_INVALID, 1},               // stray continuation byte
        {"\xE0\x80\x80", UTF8_INVALID, 3},       // overlong three-byte form
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xEF\xBF\xBD", 0xFFFD, 3},
        {"\xEF\xBF\xBF", UTF8_INVALID, 3},       // above 0xFFFD
        {"\xED\xA0\x80", UTF8_INVALID, 3},       // 0xD800 is refused
        {"\xED\xBF\xBF", UTF8_INVALID, 3},       // 0xDFFF is refused
        {"\xED\xA0\x81", 0xD801, 3},             // other surrogates decode as they are
        {"\xE2\x82", UTF8_INVALID, 1},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xF4\x90\x80\x80", UTF8_INVALID, 4},   // above 0x10FFFF
        {"\xF0\x80\x80\x80", UTF8_INVALID, 4},   // overlong four-byte form
        {"\xF8\x88\x80\x80\x80", UTF8_INVALID, 5},
        {"\xFC\x84\x80\x80\x80\x80", UTF8_INVALID, 6},
        {"\xFC\x84\x80\x80\x80", UTF8_INVALID, 1},  // six-byte form stops at the NUL
    };
    for (const Case &c : cases) {
        const char *start = c.bytes.c_str();
        const char *cursor = start;
        EXPECT_EQ(utf8codepoint(&cursor), c.value) << hex(c.bytes);
        EXPECT_EQ(cursor - start, c.advance) << hex(c.bytes);
    }

    // Walking a mixed text gives each code point once and ends at the NUL.
    const char *text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    std::vector<uint32_t> seen;
    // The value 0 at the NUL ends the loop. The ten bytes of the text (1 + 2 + 3 + 4) must give
    // exactly four code points.
    for (uint32_t cp; (cp = utf8codepoint(&text)) != 0;) seen.push_back(cp);
    EXPECT_EQ(seen, (std::vector<uint32_t>{'a', 0xE9, 0x20AC, 0x1F600}));
}

// False is expected only for a line that has content but no usable key. Blank lines and comments
// succeed with both outputs null, so a caller has to test the key as well as the result. The first
// "=" splits the line, which is why "key==x" gives the value "=x", and a "#" inside a value is
// kept.
TEST(Util, SplitKeyValueString)
{
    struct Case {
        const char *line;
        bool ok;
        const char *key;    // nullptr: none
        const char *value;
    };
    const Case cases[] = {
        {"key=value", true, "key", "value"},
        {"  key \t=  value \t ", true, "key", "value"},
        {"window title = My Game # one", true, "window title", "My Game # one"},
        {"key =", true, "key", ""},
        {"key=   ", true, "key", ""},
        {"key==x", true, "key", "=x"},
        {"k=v\r", true, "k", "v"},
        {"", true, nullptr, nullptr},
        {"   \t", true, nullptr, nullptr},
        {"# note = 1", true, nullptr, nullptr},
        {"  ; note", true, nullptr, nullptr},
        {"=value", false, nullptr, nullptr},
        {"   = value", false, nullptr, nullptr},
        {"no equals here", false, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // The function takes a writable line and a string literal must not be modified, so each
        // case works on its own copy; the + 1 includes the NUL.
        std::vector<char> line(c.line, c.line + strlen(c.line) + 1);
        // Starting from a non-null value shows that the function itself clears both outputs for
        // blank, comment and refused lines.
        char *key = (char *)"stale";
        char *value = (char *)"stale";
        EXPECT_EQ(split_key_value_string(line.data(), &key, &value), c.ok) << '"' << c.line << '"';
        if (c.key) {
            ASSERT_NE(key, nullptr) << c.line;
            ASSERT_NE(value, nullptr) << c.line;
            EXPECT_STREQ(key, c.key) << c.line;
            EXPECT_STREQ(value, c.value) << c.line;
        } else {
            EXPECT_EQ(key, nullptr) << c.line;
            EXPECT_EQ(value, nullptr) << c.line;
        }
    }
}

// "\r\n" is one line break, while a lone "\r" or "\n" is one each, and n breaks give n + 1 lines.
// So "a\r\r\nb" has two breaks and three lines with an empty one in the middle, and the empty text
// still has one line.
TEST(Util, SplitTextIntoLines)
{
    struct Case {
        const char *text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a\r\nb", {"a", "b"}},
        {"a\n", {"a", ""}},
        {"", {""}},
        {"a\rb\nc\r\n", {"a", "b", "c", ""}},
        {"\n\n", {"", "", ""}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"one line", {"one line"}},
    };
    for (const Case &c : cases) {
        // The text has to be a heap copy, because it passes to the returned array and free_lines
        // releases both. It must not be freed here again.
        char *text = SDL_strdup(c.text);
        // A wrong starting value, so that a count the function failed to set would be noticed.
        unsigned count = 99;
        char **lines = split_text_into_lines(text, &count);
        ASSERT_NE(lines, nullptr);
        EXPECT_EQ(lines_of(lines), c.lines) << hex(c.text);
        EXPECT_EQ(count, c.lines.size()) << hex(c.text);
        // The array ends in a null pointer just past the counted lines, and lines_of relies on it.
        EXPECT_EQ(lines[count], nullptr);
        EXPECT_EQ(lines[0], text) << "element 0 owns the text";
        free_lines(lines);
    }
}

// The result is a new SDL allocation that the caller releases with SDL_free.
TEST(Util, SprintfAlloc)
{
    char *s = sprintf_alloc("%s-%d-%c", "ab", 7, 'z');
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "ab-7-z");
    SDL_free(s);

    // With its brackets the result is 5002 characters long, so a small fixed buffer inside the
    // function would show up as a cut string.
    std::string long_text(5000, 'x');
    s = sprintf_alloc("[%s]", long_text.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), "[" + long_text + "]");
    SDL_free(s);
}

// A path passes only if every part between slashes is non-empty and is neither "." nor "..".
// "a..b/c" is fine because its dots belong to a longer name, while "a/.." is refused although it
// would not leave the folder. Backslashes, a leading slash and a null pointer are refused too.
TEST(Util, SafeRelativePath)
{
    struct Case {
        const char *name;
        bool safe;
    };
    const Case cases[] = {
        {"save.txt", true},
        {"data/levels/1.json", true},
        {".hidden", true},
        {"a..b/c", true},
        {"", false},
        {"/etc/passwd", false},
        {"../up", false},
        {"a/../../up", false},
        {"a/..", false},
        {"./a", false},
        {"a/./b", false},
        {"a//b", false},
        {"a/", false},
        {"a\\b", false},
        {"..\\up", false},
    };
    for (const Case &c : cases) EXPECT_EQ(util_safe_relative_path(c.name), c.safe) << c.name;
    EXPECT_FALSE(util_safe_relative_path(nullptr));
}

namespace {

// Leaves two traces, a write through the data pointer and a return value, so the test can tell
// that both the argument and the exit status get through.
int record_thread(void *data)
{
    int *seen = (int *)data;
    *seen = 42;
    return 7;
}

}  // namespace

// The second case passes no name and a stack size of 0, and the thread must still start and run.
TEST(Util, CreateThreadRunsWithNameAndStack)
{
    struct Case {
        const char *name;
        size_t stack;
    };
    const Case cases[] = {{"util-test", 8 * 1024 * 1024}, {nullptr, 0}};
    for (const Case &c : cases) {
        int seen = 0;
        SDL_Thread *t = create_thread(record_thread, c.name, &seen, c.stack);
        ASSERT_NE(t, nullptr) << SDL_GetError();
        if (c.name) {
            EXPECT_STREQ(SDL_GetThreadName(t), c.name);
        }
        int status = 0;
        // Waiting comes before reading seen: it makes the thread's write visible here and keeps
        // the variable alive until the thread is done with it.
        SDL_WaitThread(t, &status);
        EXPECT_EQ(status, 7);
        EXPECT_EQ(seen, 42);
    }
}

// A temporary folder that is both the write directory and the first entry of the search path.
class UtilFiles : public TempGameFolderTest {
protected:
    UtilFiles() : TempGameFolderTest("/tmp/loom_util_XXXXXX") {}
};

TEST_F(UtilFiles, LoadfileReadsWholeFileWithNulAppended)
{
    // The length is given explicitly; without it the string would end at the embedded NUL and hold
    // only "ab".
    const std::string bytes("ab\0cd", 5);
    write_native(root / "data/bin.dat", bytes);
    write_native(root / "empty.txt", "");

    size_t len = 99;
    char *text = loadfile("data/bin.dat", &len);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(std::string(text, len), bytes);
    // The NUL lies past the reported length, so a loaded file can be used as a C string without
    // the length counting it.
    EXPECT_EQ(text[len], '\0');
    SDL_free(text);

    text = loadfile("empty.txt", &len);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_STREQ(text, "");
    SDL_free(text);

    // A missing file, a folder and a path through a missing folder all give null, and the length
    // is reset to 0 rather than left at 99.
    for (const char *missing : {"nope.txt", "data", "data/nope/x"}) {
        len = 99;
        EXPECT_EQ(loadfile(missing, &len), nullptr) << missing;
        EXPECT_EQ(len, 0u) << missing;
    }
    text = loadfile("data/bin.dat", nullptr);  // the length is optional
    EXPECT_NE(text, nullptr);
    SDL_free(text);
}

// Opening a FIFO for reading waits until something writes to it, holding the file system's
// lock meanwhile: every reader of the game's files refuses what is not a regular file, at once.
TEST_F(UtilFiles, ReadersRefuseAFifoWithoutWaitingForAWriter)
{
    fs::create_directories(root / "app");
    ASSERT_EQ(mkfifo((root / "app/main.rb").c_str(), 0644), 0);
    write_native(root / "app/other.rb", "x = 1");
    // Each function releases whatever it opened and reports only success or failure, so four
    // readers with different result types can share one check.
    struct Case {
        const char *name;
        std::function<bool(const char *)> opens;
    } cases[] = {
        {"loadfile", [](const char *p) { char *t = loadfile(p, nullptr); SDL_free(t); return t != nullptr; }},
        {"open_regular_file", [](const char *p) { PHYSFS_File *f = open_regular_file(p); if (f) PHYSFS_close(f); return f != nullptr; }},
        {"physfs_rwops_open_read", [](const char *p) { SDL_RWops *rw = physfs_rwops_open_read(p); if (rw) SDL_RWclose(rw); return rw != nullptr; }},
        {"load_image", [](const char *p) { int w, h; uint8_t *px = load_image(p, &w, &h); SDL_free(px); return px != nullptr; }},
    };
    for (const Case &c : cases) {
        // std::launch::async forces a real thread. A deferred task would run only at get(), and
        // wait_for would never report it ready.
        auto opened = std::async(std::launch::async, [&] { return c.opens("app/main.rb"); });
        bool answered = opened.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        // With O_NONBLOCK this open fails at once if no reader is waiting, instead of hanging in
        // turn. If one is waiting, its open returns, and closing the writer gives it the end of
        // the file.
        if (!answered) {
            // Let the stuck reader go, so the next case can run.
            int writer = open((root / "app/main.rb").c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) close(writer);
        }
        EXPECT_TRUE(answered) << c.name << " waited for a writer";
        // get() waits for the thread without a time limit, so it has to come after the stuck
        // reader was released.
        EXPECT_FALSE(opened.get()) << c.name;
        // An ordinary file in the same folder must open, which shows that the FIFO was refused for
        // its type and not its place. load_image is left out because the Ruby text is not an
        // image.
        if (std::string(c.name) != "load_image") EXPECT_TRUE(c.opens("app/other.rb")) << c.name;
    }
}

TEST_F(UtilFiles, SplitTextfileIntoLinesSplitsTheWholeFile)
{
    // A NUL inside a line does not end the split: later lines are still found.
    write_native(root / "lines.txt", std::string("x\0y\r\nz\n", 7));
    // The seven bytes contain two line breaks and so three lines. The first reads as "x" because
    // the NUL hides its "y" from C string functions.
    unsigned count = 0;
    char **lines = split_textfile_into_lines("lines.txt", &count);
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(lines_of(lines), (std::vector<std::string>{"x", "z", ""}));
    free_lines(lines);

    count = 5;
    EXPECT_EQ(split_textfile_into_lines("missing.txt", &count), nullptr);
    EXPECT_EQ(count, 0u);
}

// The first argument chooses between appending (true) and starting over (false): the eleven bytes
// of "hello world" shrink to the two of "hi", with nothing left of the old text.
TEST_F(UtilFiles, WriteVfsFileCreatesFoldersTruncatesAndAppends)
{
    ASSERT_TRUE(write_vfs_file(false, "logs/deep/one.txt", "hello", 5));
    EXPECT_EQ(read_native(root / "logs/deep/one.txt"), "hello");
    ASSERT_TRUE(write_vfs_file(true, "logs/deep/one.txt", " world", 6));
    EXPECT_EQ(read_native(root / "logs/deep/one.txt"), "hello world");
    ASSERT_TRUE(write_vfs_file(false, "logs/deep/one.txt", "hi", 2));
    EXPECT_EQ(read_native(root / "logs/deep/one.txt"), "hi");
    // No data and a length of 0 still create the file. Its existence is checked separately,
    // because read_native could not tell an empty file from a missing one.
    ASSERT_TRUE(write_vfs_file(false, "zero.txt", nullptr, 0));
    EXPECT_TRUE(fs::exists(root / "zero.txt"));
    EXPECT_EQ(fs::file_size(root / "zero.txt"), 0u);

    // A file where a folder is needed, and no write directory at all.
    write_native(root / "blocker", "x");
    EXPECT_FALSE(write_vfs_file(false, "blocker/inside.txt", "a", 1));
    // Takes away PhysFS's write directory, so this has to stay the last step of the test.
    PHYSFS_setWriteDir(nullptr);
    EXPECT_FALSE(write_vfs_file(false, "any.txt", "a", 1));
}

// Same rules as for the PhysFS variant, but the target is a real folder passed by the caller,
// which need not exist yet.
TEST_F(UtilFiles, WriteNativeFileCreatesFoldersTruncatesAndAppends)
{
    const std::string folder = (root / "native").string();
    ASSERT_TRUE(write_native_file(false, folder.c_str(), "shots/today/a.bin", "abc", 3));
    fs::path file = root / "native/shots/today/a.bin";
    EXPECT_EQ(read_native(file), "abc");
    // New folders are open to their owner alone (0700). The usual 0777 reduced by a umask of 022
    // would give 0755 and fail here. The mask drops special bits such as set-group-ID, which a
    // folder can inherit from its parent.
    EXPECT_EQ(fs::status(root / "native/shots").permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_TRUE(write_native_file(true, folder.c_str(), "shots/today/a.bin", "de", 2));
    EXPECT_EQ(read_native(file), "abcde");
    ASSERT_TRUE(write_native_file(false, folder.c_str(), "shots/today/a.bin", "z", 1));
    EXPECT_EQ(read_native(file), "z");
    ASSERT_TRUE(write_native_file(false, folder.c_str(), "empty.bin", nullptr, 0));
    EXPECT_EQ(fs::file_size(root / "native/empty.bin"), 0u);

    write_native(root / "native/blocker", "x");
    EXPECT_FALSE(write_native_file(false, folder.c_str(), "blocker/a.bin", "a", 1));
}

namespace {

// Picks a real library to copy and load. It answers null when neither path exists, so callers
// assert on the result before using it.
const char *shared_library_source()
{
    static const char *candidates[] = {"/usr/lib/x86_64-linux-gnu/libz.so.1", "/lib/x86_64-linux-gnu/libz.so.1"};
    for (const char *c : candidates) {
        if (fs::exists(c)) return c;
    }
    return nullptr;
}

// Takes over the object: it unloads the library and frees the struct, so callers must not touch it
// afterwards. A failed ASSERT leaves only this helper, and the calling test goes on.
void expect_loaded_zlib(shared_object *object)
{
    ASSERT_NE(object, nullptr) << SDL_GetError();
    // Finding a known zlib function shows that the file's own code was loaded, not merely that
    // some handle came back. The lookup has to happen before the unload.
    EXPECT_NE(SDL_LoadFunction(object->handle, "zlibVersion"), nullptr);
    SDL_UnloadObject(object->handle);
    SDL_free(object);
}

}  // namespace

TEST_F(UtilFiles, LoadSharedObjectKeepsOrDeletesTheFile)
{
    const char *lib = shared_library_source();
    ASSERT_NE(lib, nullptr);
    const std::string so_bytes = read_native(lib);
    write_native(root / "native/keep.so", so_bytes);
    write_native(root / "native/gone.so", so_bytes);
    write_native(root / "native/junk.so", "not a shared object");

    // The folder may end with "/" or not.
    expect_loaded_zlib(load_shared_object(root.c_str(), "native/keep.so", false));
    EXPECT_TRUE(fs::exists(root / "native/keep.so"));
    // With true the file is deleted once it is loaded. The symbol lookup afterwards still works,
    // because Linux keeps a mapped file's contents until it is unmapped.
    expect_loaded_zlib(load_shared_object((root.string() + "/").c_str(), "native/gone.so", true));
    EXPECT_FALSE(fs::exists(root / "native/gone.so"));

    EXPECT_EQ(load_shared_object(root.c_str(), "native/missing.so", true), nullptr);
    // A failed load must return null and leave the file in place even though deletion was asked
    // for.
    EXPECT_EQ(load_shared_object(root.c_str(), "native/junk.so", true), nullptr);
    EXPECT_TRUE(fs::exists(root / "native/junk.so")) << "only a loaded file is deleted";
}

TEST_F(UtilFiles, DlopenfileLoadsFromAFolderInPlace)
{
    const char *lib = shared_library_source();
    ASSERT_NE(lib, nullptr);
    write_native(root / "native/linux/ext.so", read_native(lib));
    // The name is given without its ending; the function finds ext.so for "native/linux/ext".
    expect_loaded_zlib(dlopenfile("native/linux/ext"));
    EXPECT_TRUE(fs::exists(root / "native/linux/ext.so"));
    EXPECT_EQ(dlopenfile("native/linux/missing"), nullptr);
}

// The system loader needs a real file, so a library inside a ZIP has to be copied out before it
// can be loaded.
TEST_F(UtilFiles, DlopenfileLoadsFromAnArchiveThroughADeletedCopy)
{
    const char *lib = shared_library_source();
    ASSERT_NE(lib, nullptr);
    // Has to be a writable array, because mkdtemp replaces the X characters in place.
    char templ[] = "/tmp/loom_util_zip_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    // The archive lives outside the game folder, so the library can be found only through the
    // mounted ZIP.
    fs::path zip_path = fs::path(templ) / "game.zip";
    write_native(zip_path, stored_zip({{"native/linux/arch.so", read_native(lib)}}));
    ASSERT_TRUE(PHYSFS_mount(zip_path.c_str(), nullptr, 1)) << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());

    expect_loaded_zlib(dlopenfile("native/linux/arch"));
    // The copy and its folder are gone from the write directory.
    EXPECT_FALSE(fs::exists(root / "quillmoss-sharedobjs"));

    // The archive is unmounted before its file is removed, so PhysFS does not keep an entry for a
    // file that is gone.
    PHYSFS_unmount(zip_path.c_str());
    fs::remove_all(templ);
}

// A bare interpreter with a stand-in runtime object whose reload list the test fills, and
// the reload native installed as its method `reload!`.
class UtilReload : public UtilFiles {
protected:
    mrb_state *mrb = nullptr;
    // SDL holds a pointer to this string between SetUp and TearDown, and messages are appended to
    // it with nothing in between.
    std::string sdl_log;
    SDL_LogOutputFunction old_log_fn = nullptr;
    void *old_log_data = nullptr;

    // Static because SDL takes a plain function pointer; the string to fill arrives through data.
    static void capture_log(void *data, int, SDL_LogPriority, const char *message)
    {
        *(std::string *)data += message;
    }

    void SetUp() override
    {
        UtilFiles::SetUp();
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        // get_ruby_reload_list hands out the array itself, not a copy, so entries the native
        // removes disappear from list as well. completed counts the reload_complete calls, and
        // $order records which loaded files ran and in what order.
        eval("class Reloader\n"
             "  attr_reader :list, :completed\n"
             "  def initialize(list); @list = list; @completed = 0; end\n"
             "  def get_ruby_reload_list; @list; end\n"
             "  def reload_complete; @completed += 1; end\n"
             "end\n"
             "$order = []\n");
        // Looks up the class by name, so the Ruby code above must have run first.
        struct RClass *reloader = mrb_class_get(mrb, "Reloader");
        mrb_define_method(mrb, reloader, "reload!", loom_runtime_reload_requested_ruby_files_synchronously,
                          MRB_ARGS_NONE());
        // The previous log function is saved before it is replaced, so TearDown can put it back.
        SDL_LogGetOutputFunction(&old_log_fn, &old_log_data);
        SDL_LogSetOutputFunction(capture_log, &sdl_log);
    }

    void TearDown() override
    {
        // Restored first, so that nothing logged while the interpreter closes, or later, lands in
        // this test's string.
        SDL_LogSetOutputFunction(old_log_fn, old_log_data);
        if (mrb) mrb_close(mrb);
        UtilFiles::TearDown();
    }

    // Runs Ruby code and answers the inspected result, or "raised: Class: message".
    std::string eval(const char *code)
    {
        // Objects made from C stay in mruby's arena and are not collected until it is restored, so
        // without this pair they would pile up over many calls.
        int ai = mrb_gc_arena_save(mrb);
        mrb_value v = mrb_load_string(mrb, code);
        std::string out;
        if (mrb->exc) {
            mrb_value exc = mrb_obj_value(mrb->exc);
            // The exception is taken off the interpreter before message is called, so neither that
            // call nor the next eval starts with an error pending.
            mrb->exc = nullptr;
            mrb_value msg = mrb_funcall(mrb, exc, "message", 0);
            out = std::string("raised: ") + mrb_obj_classname(mrb, exc) + ": " + RSTRING_PTR(msg);
        } else {
            // Inspecting keeps kinds apart in the text: nil becomes "nil", and a string appears in
            // quotes with its line breaks escaped.
            mrb_value s = mrb_inspect(mrb, v);
            out.assign(RSTRING_PTR(s), RSTRING_LEN(s));
        }
        mrb_gc_arena_restore(mrb, ai);
        return out;
    }

    // mruby bytecode of a source text, as mrbc writes it.
    std::string compile_to_bytecode(const char *source)
    {
        // A separate interpreter compiles the text, so the one under test gets its definitions
        // only from the reloaded file.
        mrb_state *c = mrb_open();
        mrbc_context *cxt = mrbc_context_new(c);
        // Makes the load return the compiled procedure instead of running it.
        cxt->no_exec = TRUE;
        mrb_value proc = mrb_load_string_cxt(c, source, cxt);
        uint8_t *bin = nullptr;
        size_t size = 0;
        std::string out;
        // Source that does not compile yields no procedure and so an empty string, which callers
        // have to check for.
        if (mrb_proc_p(proc) && mrb_dump_irep(c, mrb_proc_ptr(proc)->body.irep, 0, &bin, &size) == MRB_DUMP_OK) {
            // Copied before the buffer is freed, which must be done with the interpreter that
            // allocated it and before that one closes.
            out.assign((const char *)bin, size);
            mrb_free(c, bin);
        }
        mrbc_context_free(c, cxt);
        mrb_close(c);
        return out;
    }
};

TEST_F(UtilReload, RunsSourceAndBytecodeAtTheTopLevelThenReportsCompletion)
{
    write_native(root / "app/a.rb", "RELOADED_SELF = self.to_s\ndef reloaded_helper; 5; end\n$order << :a\n");
    write_native(root / "app/b.rb", "class ReloadedThing; def bar; 2; end; end\n$order << :b\n");
    std::string bytecode = compile_to_bytecode("$order << :c\nclass ReloadedThing; def baz; 3; end; end\n");
    ASSERT_FALSE(bytecode.empty());
    // The upper-case ending shows that bytecode files are recognised whatever the case of their
    // extension.
    write_native(root / "app/c.RBC", bytecode);

    // Entries are converted with to_s; a file that cannot be read is skipped.
    EXPECT_EQ(eval("$r = Reloader.new(['app/a.rb', 'app/missing.rb', :'app/b.rb', 'app/c.RBC'])\n"
                   "[$r.reload!, $order, $r.list, $r.completed]"),
              "[nil, [:a, :b, :c], [], 1]");
    // Definitions land on Object, not on the class of the object that asked for the reload.
    EXPECT_EQ(eval("[RELOADED_SELF, Object.new.reloaded_helper, ReloadedThing.new.bar, ReloadedThing.new.baz,"
                   " Reloader.constants.include?(:RELOADED_SELF)]"),
              "[\"main\", 5, 2, 3, false]");

    // Nothing asked for: no completion call.
    EXPECT_EQ(eval("r = Reloader.new([]); r.reload!; r.completed"), "0");
    // A nil list counts as nothing to do, just like an empty one.
    EXPECT_EQ(eval("r = Reloader.new(nil); [r.reload!, r.completed]"), "[nil, 0]");
    // Only missing files asked for: still one completion, since the list was not empty.
    EXPECT_EQ(eval("r = Reloader.new(['app/missing.rb']); r.reload!; r.completed"), "1");
    EXPECT_EQ(eval("Reloader.new([]).reload!(1)"),
              "raised: ArgumentError: wrong number of arguments (given 1, expected 0)");
}

TEST_F(UtilReload, SyntaxErrorRaisesWithEveryErrorAndKeepsTheRestOfTheList)
{
    // The first line is valid and the trouble begins on the second, so every reported line number
    // must be at least 2.
    write_native(root / "app/bad.rb", "x = 1\ndef broken(\n  1 +\nend\n");
    write_native(root / "app/a.rb", "$order << :a\n");

    std::string result = eval("$r = Reloader.new(['app/bad.rb', 'app/a.rb'])\n"
                              "begin\n"
                              "  $r.reload!\n"
                              "  'no error'\n"
                              "rescue RuntimeError => e\n"
                              "  [e.message, $order, $r.list, $r.completed]\n"
                              "end");
    EXPECT_NE(result.find("[\"app/bad.rb:"), std::string::npos) << result;
    // Nothing ran, the bad file has already left the list, the next one is still waiting, and
    // completion was not reported.
    EXPECT_NE(result.find(", [], [\"app/a.rb\"], 0]"), std::string::npos) << result;

    // Calls mruby directly instead of eval, because the message is needed with its real line
    // breaks and inspecting would escape them.
    mrb_value m = mrb_load_string(mrb, "begin; Reloader.new(['app/bad.rb']).reload!; rescue => e; e.message; end");
    ASSERT_TRUE(mrb_string_p(m));
    std::string text(RSTRING_PTR(m), RSTRING_LEN(m));
    // One "path:L:C: message" line per error, each ending in a line break.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    size_t start = 0;
    while (start < text.size()) {
        // Always finds a line break, because the text was just checked to end in one.
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        int lineno = 0, column = 0;
        char rest[256] = {0};
        // sscanf gives 3 only if the path matches and both numbers and some message text follow.
        // The limit of 255 leaves room for the NUL in rest.
        EXPECT_EQ(sscanf(line.c_str(), "app/bad.rb:%d:%d: %255[^\n]", &lineno, &column, rest), 3) << line;
        EXPECT_GE(lineno, 2) << line;
        EXPECT_GT(strlen(rest), 0u) << line;
        start = end + 1;
    }
    // SDL's log shows the same list after the path (SDL drops the final line break).
    EXPECT_NE(sdl_log.find("* Failed to load/reload app/bad.rb\n" + text.substr(0, text.size() - 1)),
              std::string::npos)
        << sdl_log;

    // The remaining entry is processed by the next call.
    EXPECT_EQ(eval("$r.reload!; [$order, $r.list, $r.completed]"), "[[:a], [], 1]");
}

TEST_F(UtilReload, ExceptionsOfTheLoadedCodeReachTheRubyCaller)
{
    write_native(root / "app/boom.rb", "$order << :boom\nraise ArgumentError, 'boom from file'\n");
    write_native(root / "app/a.rb", "$order << :a\n");
    // The file ran up to its raise, so :boom is recorded, and it left the list beforehand. The
    // second file stays queued and completion is not reported.
    EXPECT_EQ(eval("$r = Reloader.new(['app/boom.rb', 'app/a.rb'])\n"
                   "begin\n"
                   "  $r.reload!\n"
                   "rescue ArgumentError => e\n"
                   "  [e.message, $order, $r.list, $r.completed]\n"
                   "end"),
              "[\"boom from file\", [:boom], [\"app/a.rb\"], 0]");
    // Called from the host, the exception is left pending for the caller to see.
    EXPECT_EQ(eval("Reloader.new(['app/boom.rb']).reload!"), "raised: ArgumentError: boom from file");
    // A bytecode file that is not an mruby image is skipped.
    write_native(root / "app/junk.rbc", "definitely not bytecode");
    EXPECT_EQ(eval("r = Reloader.new(['app/junk.rbc', 'app/a.rb']); r.reload!; [r.list, r.completed]"), "[[], 1]");
}

TEST_F(UtilReload, CodeTheCompilerRefusesRaisesInsteadOfVanishing)
{
    // More local variables than mruby's operands can address.
    std::string source = "def huge\n";
    // Writes 300 assignments, v0 to v299, each of which makes a new local variable of the method.
    for (int i = 0; i < 300; i++) source += "  v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    source += "end\n$order << :huge\n";
    write_native(root / "app/huge.rb", source);
    // The rescue names ScriptError because a bare rescue catches only StandardError and would let
    // this one through. $order stays empty: the file is compiled as a whole before any of it runs,
    // so its last line is not reached either.
    EXPECT_EQ(eval("r = Reloader.new(['app/huge.rb']); begin; r.reload!; rescue ScriptError => e; "
                   "[e.message, $order, r.completed]; end"),
              "[\"codegen error in app/huge.rb\", [], 0]");
}

TEST_F(UtilReload, LimitWarningsOutsideProductionOnly)
{
    // 140 locals in one method and 140 distinct symbols in one class body: over the warning
    // threshold, within what mruby accepts.
    std::string source = "class ManySymbols\n";
    // These 140 method names and many_locals make the 141 symbols that the first warning reports.
    for (int i = 0; i < 140; i++) source += "  def m" + std::to_string(i) + "; end\n";
    source += "  def many_locals\n";
    // The warning reports 142 local variables for the 140 assigned here, so the expected text is
    // not simply the loop count.
    for (int i = 0; i < 140; i++) source += "    l" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    source += "  end\nend\n";
    write_native(root / "app/limits.rb", source);

    ASSERT_TRUE(log_init());
    // Throws away texts logged earlier, so that only those of the reloads are counted below.
    drain_log_texts();
    // current_game is shared by the whole program, so its value is kept here and put back at the
    // end.
    uint8_t saved_deployment = current_game.deployment;

    struct Case {
        uint8_t deployment;
        size_t warnings;
    };
    // The same file is loaded twice: deployment 0 must give four texts and deployment 1 none, with
    // the reload completing both times.
    for (const Case &c : {Case{0, 4}, Case{1, 0}}) {
        current_game.deployment = c.deployment;
        EXPECT_EQ(eval("r = Reloader.new(['app/limits.rb']); r.reload!; r.completed"), "1");
        std::vector<std::string> warnings;
        for (const std::string &t : drain_log_texts()) {
            // The second search is needed because the advice that follows each warning, such as
            // the last text, does not name the file.
            if (t.find("app/limits.rb") != std::string::npos || t.find("mruby raises") != std::string::npos)
                warnings.push_back(t);
        }
        // Has to be an ASSERT, because the lines below index up to warnings[3].
        ASSERT_EQ(warnings.size(), c.warnings) << "deployment " << (int)c.deployment;
        if (c.warnings) {
            EXPECT_EQ(warnings[0],
                      "* WARNING: app/limits.rb has a class or module using 141 distinct symbols (method names, "
                      "ivars, constants, symbol literals). The limit is 256.");
            // rfind with position 0 matches only at the very start, so this compares the beginning
            // of the text and leaves the rest of the long example unchecked.
            EXPECT_EQ(warnings[1].rfind("* WARNING: mruby raises \"too big operand\" past 256. Split this class or "
                                        "module.\n\nExample:\n\nInstead of:\n\n#+begin_src\n",
                                        0),
                      0u);
            EXPECT_EQ(warnings[2], "app/limits.rb has a method using 142 of 255 allowed local variables.");
            EXPECT_EQ(warnings[3],
                      "mruby raises \"too many local variables\" at 255. Split this method into smaller methods.");
        }
    }
    current_game.deployment = saved_deployment;
    log_quit();
}
