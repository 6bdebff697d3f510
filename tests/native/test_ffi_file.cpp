// The native hub and FFI::File over a temporary game folder, in the real runtime.
#include "runtime_fixture.h"
#include "test_ffi_vm.h"

#include "natives/ffi.h"
#include "render/texture_cache.h"

// The fixture keeps one FFI::File object in the global $f. Locals end with each eval call, but a
// global lasts as long as the interpreter, so separate evals in a test can share it.
class FfiFile : public FfiHubVm {
protected:
    void SetUp() override
    {
        // This has to come first: it opens the interpreter, and install mounts the temporary
        // folder and defines FFI::File. Until then mrb is null.
        FfiHubVm::SetUp();
        eval("$f = FFI::File.new");
    }
};

// One Ruby expression, shared by the bare interpreter and the real runtime, so both are held to
// the same list. The two escaped bytes are one UTF-8 letter, é.
static const char *const hub_check =
    "[FFI::File, FFI::Misc, FFI::MRB, MRB, FFI::CPtr, Fn, Loom::Codegen].map(&:to_s) +"
    " [Hash.method_defined?(:x), Hash.respond_to?(:merge!), Array.respond_to?(:map_with_index),"
    " Enumerable.respond_to?(:select), String.include_multibyte_char?('\xc3\xa9'), [1, 2, 3].value(-1),"
    " Loom::Geometry.respond_to?(:intersect_rect?)]";
// The third name is MRB, not FFI::MRB, because to_s gives the same name through either constant.
// The 3 is value(-1), the last element of [1, 2, 3].
static const char *const hub_expected =
    "[\"FFI::File\", \"FFI::Misc\", \"MRB\", \"MRB\", \"FFI::CPtr\", \"Fn\", \"Loom::Codegen\", true, true, true, true, true, 3, true]";

TEST_F(FfiFile, HubInstallsEveryNative)
{
    EXPECT_EQ(eval(hub_check), hub_expected);
    EXPECT_STREQ(ffi_game_dir, dir);
    EXPECT_STREQ(ffi_base_dir, dir);
    EXPECT_STREQ(ffi_save_data_folder, "__save_data__");
}

// In the real runtime, at the first boot and at a reboot.
class FfiHubRuntime : public RuntimeFixture {};

TEST_F(FfiHubRuntime, InstallsEveryNativeAtEachBoot)
{
    boot("def tick args; end\n");
    EXPECT_EQ(eval(hub_check), hub_expected);
    // Copied before the reboot, which overwrites this global. The pause lets the clock move on,
    // since the comparison below is strict.
    uint32_t first_ticks = ffi_init_ticks;
    SDL_Delay(2);
    boot("");
    EXPECT_EQ(eval(hub_check), hub_expected);
    EXPECT_GT(ffi_init_ticks, first_ticks);
    // Names that are no accessors still reach the runtime's own method_missing and its report.
    std::string missing = eval("{}.nope?");
    EXPECT_EQ(missing, "RuntimeError: * ERROR: :nope? method missing on ~Hash~, did you mean none?") << missing;
}

TEST_F(FfiFile, WritesReadsAppendsAndLists)
{
    // The rows run in order on one folder and build on each other: 'x' is written, then "y", a
    // zero byte and "z" are appended, so the read must give all four bytes.
    expect_table({
        {"$f.write('a/b/c.txt', 'x')", "true"},
        {"$f.append('a/b/c.txt', \"y\\0z\")", "true"},
        {"$f.read('a/b/c.txt')", "\"xy\\u0000z\""},
        {"$f.write('empty.txt', '')", "true"},
        {"$f.read('empty.txt')", "\"\""},
        {"$f.read('missing.txt')", "nil"},
        {"$f.write_root('root.txt', 'r')", "true"},
        {"$f.append_root('root.txt', 's')", "true"},
        {"$f.list('a').sort", "[\"b\"]"},
        {"$f.list('nowhere')", "[]"},
        {"[$f.path_exist?('a/b'), $f.path_exists('a/b/c.txt'), $f.path_exist?('zz')]", "[true, true, false]"},
        {"[$f.mtime('a/b/c.txt') > 1_600_000_000, $f.mtime('zz')]", "[true, -1]"},
        {"[$f.get_game_dir, $f.get_base_dir(1, 2)] == [\"" + std::string(dir) + "\"] * 2", "true"},
    });
    // eval turns an exception into "Class: message". Finding the class name at position 0 checks
    // the prefix only and leaves the wording free.
    EXPECT_EQ(eval("$f.write('x.txt')").rfind("ArgumentError", 0), 0u);
    EXPECT_EQ(eval("$f.write(5, 'x')").rfind("TypeError", 0), 0u);
    EXPECT_EQ(eval("$f.read(\"a\\0b\")"), "ArgumentError: string contains null byte");
    EXPECT_EQ(read("root.txt"), "rs");
    EXPECT_EQ(read("empty.txt"), "");
}

// Names written for a game stay inside their folder.
TEST_F(FfiFile, RefusesNamesThatLeaveTheFolder)
{
    std::string outside = std::string(dir) + "_outside.txt";
    // Dropping the five characters of "/tmp/" leaves the folder's own name. For
    // /tmp/loom_ffi_abc123 this gives ../loom_ffi_abc123_outside.txt, which from inside the folder
    // leads to the path in outside.
    std::string escape = "../" + std::string(dir).substr(5) + "_outside.txt";
    const char *names[] = {escape.c_str(), "a/../../x.txt", "./x.txt", "a\\b.txt", "/tmp/loom_abs.txt", "", "a//b.txt"};
    for (const char *name : names) {
        // Ruby single quotes keep the backslash in a\b.txt; in double quotes \b would become a
        // backspace.
        std::string quoted = "'" + std::string(name) + "'";
        EXPECT_EQ(eval("$f.write(" + quoted + ", 'x')"), "false") << name;
        EXPECT_EQ(eval("$f.append_root(" + quoted + ", 'x')"), "false") << name;
        EXPECT_EQ(eval("$f.write_save_data(" + quoted + ", 'x')"), "false") << name;
    }
    struct stat st;
    EXPECT_NE(stat(outside.c_str(), &st), 0);
    EXPECT_NE(stat("/tmp/loom_abs.txt", &st), 0);
    // Catches names that were tidied up instead of refused: ./x.txt would land here, and so would
    // a/../../x.txt when resolved from the save folder.
    EXPECT_FALSE(exists("x.txt"));
}

TEST_F(FfiFile, SaveDataRoundTrip)
{
    expect_table({
        {"$f.write_save_data('hiscore', 'abc')", "true"},
        {"$f.read_save_data('hiscore')", "\"abc\""},
        {"$f.write_save_data('hiscore', \"new\\0data\")", "true"},
        {"$f.read_save_data('hiscore')", "\"new\\u0000data\""},
        {"$f.write_save_data('slots/1', '{a: 1}')", "true"},
        {"Loom::Codegen.eval_hash($f.read_save_data('slots/1'))", "{:a=>1}"},
        {"$f.read_save_data('never')", "nil"},
        {"$f.read_save_data('../app/main.rb')", "nil"},
    });
    // The length is given because a plain C string would end at the zero byte: 3 + 1 + 4 = 8.
    EXPECT_EQ(read("__save_data__/hiscore"), std::string("new\0data", 8));
    // The exact list also shows that no temporary file of hiscore stays behind.
    EXPECT_EQ(eval("$f.list('__save_data__').sort"), "[\"hiscore\", \"slots\"]");
}

// A save that cannot be written is reported and leaves the previous save whole.
TEST_F(FfiFile, FailedSaveIsReportedAndKeepsThePreviousSave)
{
    EXPECT_EQ(eval("$f.write_save_data('slot', 'old')"), "true");
    write("__save_data__/slot.tmp/blocker", "");   // the temporary file cannot be created
    EXPECT_EQ(eval("$f.write_save_data('slot', 'new')"), "false");
    EXPECT_EQ(read("__save_data__/slot"), "old");
    // Replaces the save folder with a plain file of the same name, so no save can be created under
    // it. This also removes the old save, so it must follow the check above.
    ASSERT_EQ(system(("rm -rf '" + path("__save_data__") + "' && touch '" + path("__save_data__") + "'").c_str()), 0);
    EXPECT_EQ(eval("$f.write_save_data('other', 'x')"), "false");
}

TEST_F(FfiFile, StatDeleteAndMount)
{
    write("app/data.txt", "12345");
    // equal? tests identity: the hash must hold the very string passed in, not a copy. The second
    // delete raises because the first one removed the file.
    expect_table({
        {"s = 'app'; h = $f.stat(s); [h[:path].equal?(s), h[:file_type], h.keys]",
         "[true, :directory, [:path, :file_size, :mod_time, :create_time, :access_time, :readonly, :file_type]]"},
        {"h = $f.stat('app/data.txt'); [h[:file_type], h[:file_size], h[:readonly], h[:mod_time] > 0]", "[:regular, 5, false, true]"},
        {"$f.stat('nothing')", "nil"},
        {"$f.delete('app/data.txt')", "nil"},
        {"$f.path_exist?('app/data.txt')", "false"},
        {"$f.delete('app/data.txt')", "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND"},
    });

    char other[64] = "/tmp/loom_mount_XXXXXX";
    ASSERT_NE(mkdtemp(other), nullptr);
    std::string file = std::string(other) + "/inside.txt";
    std::ofstream(file) << "mounted";
    EXPECT_EQ(eval("$f.mount('" + std::string(other) + "')"), "nil");
    // The file is named by its full host path, so the mounted folder must appear under that path
    // and not be merged into the root.
    EXPECT_EQ(eval("$f.read('" + std::string(other) + "/inside.txt')"), "\"mounted\"");
    // PhysicsFS keeps one search path for the whole process, so the folder is taken out of it
    // before it is deleted.
    PHYSFS_unmount(other);
    ASSERT_EQ(system(("rm -rf '" + std::string(other) + "'").c_str()), 0);
}

// Decoded images come back as RGBA numbers, red in the low byte, row by row from the top.
TEST_F(FfiFile, LoadImageAnswersPixelsWidthAndHeight)
{
    const uint8_t pixels[] = {1, 2, 3, 4, 255, 0, 0, 255,    // top row
                              0, 0, 0, 0, 16, 32, 64, 128};  // bottom row
    size_t len = 0;
    uint8_t *png = encode_png(pixels, 2, 2, 0, 0, &len);
    ASSERT_NE(png, nullptr);
    // The length is passed because PNG data contains zero bytes.
    write("sprites/four.png", std::string((const char *)png, len));
    SDL_free(png);
    write("sprites/text.png", "not a picture");
    // The first pixel is 1 + 2 * 256 + 3 * 65536 + 4 * 16777216 = 67305985. The last has alpha
    // 128, which sets the top bit, and must still come back positive: 2151686160.
    expect_table({
        {"$f.load_image('sprites/four.png')", "[[67305985, 4278190335, 0, 2151686160], 2, 2]"},
        {"$f.load_image('sprites/missing.png')", "nil"},
        {"$f.load_image('sprites/text.png')", "nil"},
    });
    EXPECT_EQ(eval("$f.load_image(5)").rfind("TypeError", 0), 0u);
}

TEST_F(FfiFile, CoreClassSpeedUps)
{
    // An index outside the array gives nil at either end. A lone 0xff byte counts as multibyte
    // although it is not valid UTF-8. In the select row the block appends 3 while visiting 1, and
    // 3 is in the result, so the length has to be read again during the loop.
    expect_table({
        {"[[1, 2, 3].value(-1), [1, 2, 3].value(3), [1, 2, 3].value(-4), [1, 2, 3].value(0)]", "[3, nil, nil, 1]"},
        {"[String.include_multibyte_char?('abc'), String.include_multibyte_char?(''), String.include_multibyte_char?(\"a\\xff\")]",
         "[false, false, true]"},
        {"Enumerable.find_all([1, 2, 3, 4]) { |x| x % 2 == 0 }", "[2, 4]"},
        {"a = [1, 2]; Enumerable.select(a) { |x| a << 3 if x == 1; x > 1 }", "[2, 3]"},
        {"Enumerable.find_all([1]).class", "Enumerator"},
    });
    EXPECT_EQ(eval("Enumerable.find_all(5) { }").rfind("TypeError", 0), 0u);
    EXPECT_EQ(eval("$f.stat(5)").rfind("TypeError", 0), 0u);
}

// Needs no fixture, as the function only maps a number to text. Codes 1 and 29 are the ends of the
// known range; 0, 30 and -1 lie just outside or below it and get the general message.
TEST(FfiFileNames, DeleteErrorMessages)
{
    EXPECT_STREQ(ffi_file_delete_error_message(13), "Error occurred in delete_file: PHYSFS_ERR_NO_WRITE_DIR");
    EXPECT_STREQ(ffi_file_delete_error_message(1), "Error occurred in delete_file: PHYSFS_ERR_OTHER_ERROR");
    EXPECT_STREQ(ffi_file_delete_error_message(29), "Error occurred in delete_file: PHYSFS_ERR_APP_CALLBACK");
    EXPECT_STREQ(ffi_file_delete_error_message(0), "Unknown error occurred in delete_file.");
    EXPECT_STREQ(ffi_file_delete_error_message(30), "Unknown error occurred in delete_file.");
    EXPECT_STREQ(ffi_file_delete_error_message(-1), "Unknown error occurred in delete_file.");
}
