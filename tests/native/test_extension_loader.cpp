// The C API table and the extension loader: slot order and lookup, the engine's own type
// checks, and loading libraries from the game folder (the sample extension, junk, libraries cut
// short or damaged, a library without the registration exports, unsafe names, links and folders
// where a library should be, loading one library over and over).
#include "test_ffi_vm.h"

#include <SDL.h>
#include <elf.h>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "natives/extension_loader.h"

namespace fs = std::filesystem;

// Checks the table from both sides: by position, the way the slot numbers are used, and by name
// through qms_api_lookup. A function that moves to another slot fails here even if its name can
// still be looked up. An unknown name and a null name both answer null.
TEST(ExtensionApi, LookupAnswersTheFunctionOfTheFirstSlotWithThatName)
{
    qms_api_function table[QMS_API_SLOTS];
    extension_api_fill(table);
    EXPECT_EQ(qms_api_lookup("mrb_raise"), table[0]);
    EXPECT_EQ(table[0], reinterpret_cast<qms_api_function>(&mrb_raise));
    EXPECT_EQ(table[10], reinterpret_cast<qms_api_function>(&mrb_get_args));
    // SDL_GetAtomicInt is not an SDL2 name, so there is no library function to compare with
    // directly as for mrb_raise. Name lookup and slot are compared with each other instead.
    EXPECT_EQ(qms_api_lookup("SDL_GetAtomicInt"), table[511]);
    EXPECT_EQ(qms_api_lookup("qms_log_write"), reinterpret_cast<qms_api_function>(&qms_log_write));
    EXPECT_EQ(qms_api_lookup("no_such_function"), nullptr);
    EXPECT_EQ(qms_api_lookup(nullptr), nullptr);
    // Every slot is filled, and the table's landmarks stand where extensions expect them.
    for (int i = 0; i < QMS_API_SLOTS; i++) EXPECT_NE(table[i], nullptr) << extension_api_slot_name(i);
    struct landmark {
        int slot;
        const char *name;
    } landmarks[] = {{12, "mrb_data_object_alloc"}, {13, "qms_free_foreign_object"}, {24, "qms_log_write"},
                     {25, "mrb_Float"},             {350, "mrbc_partial_hook"},      {351, "mrb_obj_value"},
                     {356, "SDL_GetPlatform"},      {414, "memcpy"},                 {475, "PHYSFS_close"},
                     {494, "qms_android_get_jni_env"}, {506, "mz_compress"},        {511, "SDL_GetAtomicInt"}};
    // EXPECT_STREQ compares the characters, not the pointers. The loop above looks at the function
    // table and this one at the slot names, so both have to agree on the numbering.
    for (const landmark &l : landmarks) EXPECT_STREQ(extension_api_slot_name(l.slot), l.name) << l.slot;
}

// Looking a wrapper up is not enough, so each is called. The table stores one generic function
// type, and each cast must restore the exact signature, since calling through a wrong one is
// undefined behaviour.
TEST(ExtensionApi, WrappersServeTheNamesThisPlatformLacks)
{
    SDL_atomic_t a = {0};
    auto set = reinterpret_cast<int (*)(SDL_atomic_t *, int)>(qms_api_lookup("SDL_SetAtomicInt"));
    auto get = reinterpret_cast<int (*)(SDL_atomic_t *)>(qms_api_lookup("SDL_GetAtomicInt"));
    set(&a, 41);
    EXPECT_EQ(get(&a), 41);
    unsigned char packed[64], unpacked[64];
    // Both lengths go in as the capacity of the buffer and come out as the bytes used. That is why
    // packed_len can be passed straight on as the input size below, and unpacked_len gives the
    // length of the string.
    unsigned long packed_len = sizeof packed, unpacked_len = sizeof unpacked;
    auto mz_compress = reinterpret_cast<int (*)(unsigned char *, unsigned long *, const unsigned char *, unsigned long)>(
        qms_api_lookup("mz_compress"));
    auto mz_uncompress = reinterpret_cast<int (*)(unsigned char *, unsigned long *, const unsigned char *, unsigned long)>(
        qms_api_lookup("mz_uncompress"));
    ASSERT_EQ(mz_compress(packed, &packed_len, (const unsigned char *)"loom loom loom", 14), 0);
    ASSERT_EQ(mz_uncompress(unpacked, &unpacked_len, packed, packed_len), 0);
    EXPECT_EQ(std::string((char *)unpacked, unpacked_len), "loom loom loom");
    // The struct and the block it points to are two separate malloc allocations, because the
    // function called below takes over both of them. Nothing here may touch either one afterwards.
    qms_foreign_object *object = (qms_foreign_object *)malloc(sizeof(qms_foreign_object));
    *object = {1, malloc(16), 1};
    qms_free_foreign_object(nullptr, object);   // releases both; ASan would see a leak otherwise
}

// Adds a loader to the FFI virtual machine: $m is the FFI::Misc object whose loom_dlopen the tests
// call, and put_library places the file that call will look for. The usual order is put_library,
// then eval, then logs() to see what the load reported.
class ExtensionLoader : public FfiHubVm {
protected:
    void SetUp() override
    {
        // The base class has to open the VM before eval can run.
        FfiHubVm::SetUp();
        eval("$m = FFI::Misc.new");
        // Called for its effect: it drops the lines logged during start-up, so the first logs() in
        // a test holds only what that test caused.
        logs();
    }

    // Writes to the same path that loom_dlopen builds from a bare name, so 'cut' becomes
    // native/linux-x86_64/cut.so. The bytes travel in a std::string, which keeps embedded zeros,
    // and a second call with the same name replaces the file.
    void put_library(const std::string &name, const std::string &bytes)
    {
        write("native/linux-x86_64/" + name + ".so", bytes);
    }
};

// Makes the C check callable from Ruby. The "o" format accepts any object without converting it,
// so the check alone decides. A refused value raises and leaves the function at once, so true
// comes back only for an accepted one.
static mrb_value typecheck_bool_native(mrb_state *mrb, mrb_value self)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    qms_typecheck_bool(mrb, v);
    return mrb_true_value();
}

// A type descriptor with no free function. No object is ever created with it; the check only needs
// something to compare against.
static const mrb_data_type extension_test_type = {"ExtensionThing", nullptr};

static mrb_value typecheck_aggregate_native(mrb_state *mrb, mrb_value self)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    // Object is the class to expect, and the error text names that class rather than
    // "ExtensionThing". A String is an Object by inheritance and is still refused, because it does
    // not carry data of this type.
    qms_typecheck_aggregate(mrb, v, mrb->object_class, &extension_test_type);
    return mrb_true_value();
}

TEST_F(ExtensionLoader, TypeChecksRaiseWithTheValuesDescription)
{
    // Defined on Kernel so that the snippets can call the checks without a receiver. Note that nil
    // passes the boolean check, while 0 is refused even though Ruby treats it as true.
    mrb_define_method(mrb, mrb->kernel_module, "check_bool", typecheck_bool_native, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, mrb->kernel_module, "check_thing", typecheck_aggregate_native, MRB_ARGS_REQ(1));
    expect_table({
        {"[check_bool(nil), check_bool(true), check_bool(false)]", "[true, true, true]"},
        {"check_bool(0)", "TypeError: wrong argument type Fixnum (expected true or false)"},
        {"check_bool(:a)", "TypeError: wrong argument type Symbol (expected true or false)"},
        {"check_bool('s')", "TypeError: wrong argument type String (expected true or false)"},
        {"check_thing('s')", "TypeError: wrong argument type String (expected Object)"},
    });
}

// Runs the whole path once: copy the built sample into the game folder, load it, then call the
// methods it registered. Both results of mix fit 31 * a + b: 31 * 2 + 3 = 65 and 31 * 1 + 1 = 32.
TEST_F(ExtensionLoader, TheSampleExtensionRegistersThroughTheTable)
{
    put_library("sample_ext", test_read_file(std::string(SAMPLE_EXTENSION_DIR) + "/native/linux-x86_64/sample_ext.so"));
    EXPECT_EQ(eval("$m.loom_dlopen('sample_ext')"), "nil");
    EXPECT_EQ(eval("[FFI::SampleExt.mix(2, 3), FFI::SampleExt.greet('you')]"), "[65, \"hello, you, from native code\"]");
    // The game may rebuild the library while it runs: the file is not held open or mapped by
    // name, and loading it again loads what is there now.
    fs::remove(path("native/linux-x86_64/sample_ext.so"));
    // The file is already gone at this point, so this call can only succeed if the code stays
    // loaded without it.
    EXPECT_EQ(eval("FFI::SampleExt.mix(1, 1)"), "32");
}

TEST_F(ExtensionLoader, PathsAndRefusedLibraries)
{
    expect_table({
        {"$m.get_dlopen_path", "\"native/linux-x86_64\""},
        {"$m.get_dlopen_path('ext')", "\"native/linux-x86_64/ext.so\""},
    });
    // Each entry carries its own Ruby quotes, so it can be pasted into the call as a literal. A
    // name that breaks the rules raises, whereas a well-formed name with no usable file behind it
    // answers nil and explains itself in the log.
    for (const char *bad : {"'../x'", "'a/b'", "''", "'x.so'", "'a b'"}) {
        std::string r = eval(std::string("$m.loom_dlopen(") + bad + ")");
        EXPECT_EQ(r.rfind("ArgumentError: ~dlopen~ takes the name of a library", 0), 0u) << bad << " " << r;
    }

    EXPECT_EQ(eval("$m.loom_dlopen('missing')"), "nil");
    // Kept in a variable because logs() hands its lines over once, and two checks need them.
    std::string missing = logs();
    EXPECT_NE(missing.find("Native extension 'native/linux-x86_64/missing.so' was not found."), std::string::npos) << missing;
    size_t nulls = 0;
    // Resuming the search one character past each match counts every occurrence. One failed load
    // is expected to log this line exactly twice, so neither dropping nor repeating it goes
    // unnoticed.
    for (size_t at = missing.find("* INFO - lib was NULL!"); at != std::string::npos; at = missing.find("* INFO - lib was NULL!", at + 1))
        nulls++;
    EXPECT_EQ(nulls, 2u) << missing;

    put_library("junk", "not an ELF file at all");
    EXPECT_EQ(eval("$m.loom_dlopen('junk')"), "nil");
    EXPECT_NE(logs().find("is not a shared object (ELF file)"), std::string::npos);

    // An ELF library without either registration export is loaded and nothing is called, even
    // right after another library was loaded (each load is a library of its own).
    put_library("sample_ext", test_read_file(std::string(SAMPLE_EXTENSION_DIR) + "/native/linux-x86_64/sample_ext.so"));
    EXPECT_EQ(eval("$m.loom_dlopen('sample_ext')"), "nil");
    // Discards what the sample's load logged, so that the text searched below comes from the plain
    // library alone.
    logs();
    // The two paths cover different folder layouts. The first one present is used and the return
    // ends the test, so FAIL is reached only when neither exists. It is copied into the game
    // folder because loom_dlopen takes a name, not a path.
    for (const char *lib : {"/usr/lib/x86_64-linux-gnu/libz.so.1", "/lib/x86_64-linux-gnu/libz.so.1"}) {
        if (!fs::exists(lib)) continue;
        put_library("plain", test_read_file(lib));
        EXPECT_EQ(eval("$m.loom_dlopen('plain')"), "nil");
        std::string plain = logs();
        EXPECT_NE(plain.find("exports neither qms_register_c_extensions nor qms_register_c_extensions_with_api"),
                  std::string::npos) << plain;
        return;
    }
    FAIL() << "no zlib shared library to load";
}

TEST_F(ExtensionLoader, LogWriteFilesALineWithoutASubsystemUnderQuestionMarks)
{
    qms_log_write(nullptr, LOG_LEVEL_WARN, "from an extension");
    qms_log_write("MyExt", LOG_LEVEL_INFO, "named");
    std::string lines = logs();
    EXPECT_NE(lines.find("3|???|from an extension\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("2|MyExt|named\n"), std::string::npos) << lines;
}

// Returns the freshly built sample as a string that tests can shorten, extend or patch. Its layout
// depends on the toolchain, so tests using it work offsets out from the headers; those that need
// fixed addresses use extension_fixture instead.
static std::string sample_library()
{
    return test_read_file(std::string(SAMPLE_EXTENSION_DIR) + "/native/linux-x86_64/sample_ext.so");
}

// Where the last loadable segment's bytes end: a copy cut anywhere before it cannot be mapped.
static uint64_t loadable_end(const std::string &lib)
{
    // Copied out with memcpy because the string's data need not be aligned for these structs. The
    // library is taken to be well formed, so the offsets read from it are not checked.
    Elf64_Ehdr header;
    std::memcpy(&header, lib.data(), sizeof header);
    uint64_t end = 0;
    for (int i = 0; i < header.e_phnum; i++) {
        Elf64_Phdr segment;
        std::memcpy(&segment, lib.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        // p_filesz is used rather than p_memsz because zero-filled data takes up memory but has no
        // bytes in the file. The maximum makes the result independent of the order of the
        // segments.
        if (segment.p_type == PT_LOAD) end = std::max<uint64_t>(end, segment.p_offset + segment.p_filesz);
    }
    return end;
}

TEST(ExtensionElf, CopiesCutShortOrForOtherMachinesAreRefusedBeforeLoading)
{
    std::string lib = sample_library();
    ASSERT_GT(lib.size(), 2000u);
    const uint8_t *bytes = (const uint8_t *)lib.data();
    EXPECT_EQ(extension_elf_problem(bytes, lib.size()), nullptr);
    uint64_t end = loadable_end(lib);
    // Also guards ATruncatedLibraryAnswersNilWithALogLine, which keeps 2000 bytes: that copy must
    // end inside a loadable segment to be refused.
    ASSERT_GT(end, 2000u);
    // Every cut: refused while a loadable segment is incomplete, accepted once they are all there
    // (what follows them, such as the section headers, is not mapped).
    for (size_t cut = 0; cut <= lib.size(); cut += (cut < 128 ? 1 : 61)) {
        // The first 128 cuts go byte by byte through the 64-byte ELF header and the 56-byte
        // program header that normally follows it. After that the step is 61, an odd number, so
        // the cuts land on every kind of alignment without trying each size.
        const char *problem = extension_elf_problem(bytes, cut);
        if (cut < end) EXPECT_NE(problem, nullptr) << cut;
        else EXPECT_EQ(problem, nullptr) << cut << " " << problem;
    }
    // The stride of 61 can jump over the exact boundary, so its two sides are tested directly: one
    // byte short is refused, the full length passes.
    EXPECT_NE(extension_elf_problem(bytes, end - 1), nullptr);
    EXPECT_EQ(extension_elf_problem(bytes, end), nullptr);

    // Bytes to lay over the library at a file offset. They replace what is there, so the size
    // stays the same and only the content is wrong.
    struct damage {
        const char *what;
        size_t at;
        std::vector<uint8_t> with;
    };
    Elf64_Ehdr header;
    std::memcpy(&header, lib.data(), sizeof header);
    // Multi-byte fields are written low byte first. 0x7F in the fourth byte of e_phoff moves the
    // table to at least 0x7F000000, about 2 GB into a much smaller file. A 1 in the fifth byte of
    // p_filesz makes the segment at least 4 GB long. A 64-bit program header has 56 bytes, so 40
    // is wrong.
    const damage cases[] = {
        {"32-bit", EI_CLASS, {ELFCLASS32}},
        {"big-endian", EI_DATA, {ELFDATA2MSB}},
        {"another machine", offsetof(Elf64_Ehdr, e_machine), {EM_AARCH64 & 0xFF, EM_AARCH64 >> 8}},
        {"an executable", offsetof(Elf64_Ehdr, e_type), {ET_EXEC, 0}},
        {"no program headers", offsetof(Elf64_Ehdr, e_phnum), {0, 0}},
        {"program headers past the end", offsetof(Elf64_Ehdr, e_phoff) + 3, {0x7F}},
        {"odd program header size", offsetof(Elf64_Ehdr, e_phentsize), {40, 0}},
        {"a segment past the end", header.e_phoff + offsetof(Elf64_Phdr, p_filesz) + 4, {1}},
    };
    for (const damage &d : cases) {
        std::string bad = lib;
        // The last case grows the first program header's size: make sure it is a loadable one.
        std::memcpy(&bad[d.at], d.with.data(), d.with.size());
        Elf64_Phdr first;
        std::memcpy(&first, bad.data() + header.e_phoff, sizeof first);
        // Only the last case has an offset beyond the 64-byte ELF header, so only that one depends
        // on the first program header being loadable. Its damage leaves p_type alone, so reading
        // the type from the damaged copy is fine.
        if (d.at > sizeof header) ASSERT_EQ(first.p_type, (uint32_t)PT_LOAD);
        EXPECT_NE(extension_elf_problem((const uint8_t *)bad.data(), bad.size()), nullptr) << d.what;
    }
}

TEST_F(ExtensionLoader, ATruncatedLibraryAnswersNilWithALogLine)
{
    // 2000 bytes keep the ELF header intact, so the file is still recognised as a library and the
    // reason is "cut short" rather than "not a shared object", which the junk file gets.
    put_library("cut", sample_library().substr(0, 2000));
    EXPECT_EQ(eval("$m.loom_dlopen('cut')"), "nil");
    std::string lines = logs();
    EXPECT_NE(lines.find("Native extension 'native/linux-x86_64/cut.so' is cut short"), std::string::npos) << lines;
    EXPECT_NE(lines.find("* INFO - lib was NULL!"), std::string::npos) << lines;
}

// When used on /proc/self/fd, the iterator's own open descriptor is counted too. It is there on
// every call, so it cancels out when two counts are compared.
static int count_entries(const char *dir)
{
    int n = 0;
    for (const auto &e : fs::directory_iterator(dir)) (void)e, n++;
    return n;
}

// Mappings of the in-memory copies libraries are loaded from ("/memfd:quillmoss-extension").
static int count_library_mappings()
{
    // The kernel lists one line per mapping, and a library has several, so the result is not a
    // number of libraries. It is meant to be compared with an earlier count.
    std::ifstream in("/proc/self/maps");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.find("quillmoss-extension") != std::string::npos;
    return n;
}

// A game that loads its extension every tick: the same file is one library, whose copy and
// mappings are kept once; a rebuilt file is loaded anew.
TEST_F(ExtensionLoader, LoadingTheSameFileAgainReusesTheLibrary)
{
    std::string lib = sample_library();
    put_library("again", lib);
    EXPECT_EQ(eval("$m.loom_dlopen('again')"), "nil");
    // The baseline is taken after the first load, so it includes everything one loaded copy needs.
    // What follows must leave all three numbers as they are.
    int libraries = extension_library_count();
    int fds = count_entries("/proc/self/fd"), maps = count_library_mappings();
    // Without this, a changed mapping name would make both counts zero, and the comparison below
    // would pass without testing anything.
    ASSERT_GT(maps, 0);
    // With 5000 loads even a leak of one descriptor or mapping per call would show clearly. The
    // call to mix at the end shows that the reused library still works.
    EXPECT_EQ(eval("5000.times { $m.loom_dlopen('again') }; FFI::SampleExt.mix(2, 3)"), "65");
    logs();
    EXPECT_EQ(extension_library_count(), libraries);
    EXPECT_EQ(count_entries("/proc/self/fd"), fds);
    EXPECT_EQ(count_library_mappings(), maps);

    // The same bytes under another name, then changed bytes under the first: each a library of
    // its own, and the changed one is loaded again from then on without growing.
    put_library("again_too", lib);
    EXPECT_EQ(eval("$m.loom_dlopen('again_too')"), "nil");
    // Equal bytes are not enough to share a library: the same content under a second name counts
    // as a new one.
    EXPECT_EQ(extension_library_count(), libraries + 1);
    // Sixteen zeros at the end change the file but lie past the loadable segments, so the library
    // still passes the check and behaves as before.
    put_library("again", lib + std::string(16, '\0'));
    // Three loads add a single library: the first sees changed bytes and loads them, and the other
    // two reuse that copy. The total is then two above the baseline, one for again_too and one for
    // the changed file.
    EXPECT_EQ(eval("3.times { $m.loom_dlopen('again') }; FFI::SampleExt.mix(2, 3)"), "65");
    EXPECT_EQ(extension_library_count(), libraries + 2);
}

// ---- damaged libraries ---------------------------------------------------------------------

static std::string extension_fixture(const char *name)
{
    // Reads a stored library instead of the one built with the tests. Its layout never shifts with
    // the toolchain, which is what lets the damage table below use fixed addresses and relocation
    // numbers.
    return test_read_file(std::string(LOOM_TESTS_DIR) + "/native/fixtures/extensions/" + name);
}

// The sample extension with its dynamic section overwritten by 0xFF or by zeros once crashed
// the engine inside the system loader; now each answers nil with the reason, and the engine
// goes on (the undamaged fixture loads, so the damage is what is refused).
TEST_F(ExtensionLoader, ADamagedDynamicSectionAnswersNilWithTheReason)
{
    // A dynamic section ends at the first entry whose tag is zero. Filled with 0xFF it has no such
    // entry, so there is no end marker; filled with zeros its very first entry is the end, so it
    // is empty.
    const std::pair<const char *, const char *> cases[] = {
        {"dynamic_ff", "is damaged: its dynamic section has no end marker."},
        {"dynamic_00", "is damaged: its dynamic section is empty."},
    };
    for (const auto &c : cases) {
        put_library(c.first, extension_fixture((std::string(c.first) + ".so").c_str()));
        EXPECT_EQ(eval(std::string("$m.loom_dlopen('") + c.first + "')"), "nil");
        std::string lines = logs();
        std::string expected = std::string("Native extension 'native/linux-x86_64/") + c.first + ".so' " + c.second;
        EXPECT_NE(lines.find(expected), std::string::npos) << lines;
        EXPECT_NE(lines.find("* INFO - lib was NULL!"), std::string::npos) << lines;
    }
    put_library("stripped", extension_fixture("sample_ext.so"));
    EXPECT_EQ(eval("$m.loom_dlopen('stripped'); FFI::SampleExt.mix(2, 3)"), "65");
}

// The sample library's structures, found as the loader finds them, for damaging one at a time.
struct sample_elf {
    std::string bytes;
    // Copied once in the constructor and not refreshed by put, so the helpers keep finding the
    // program headers even after the bytes have been patched.
    Elf64_Ehdr header;

    explicit sample_elf(const std::string &lib) : bytes(lib) { std::memcpy(&header, bytes.data(), sizeof header); }

    // Reads from the current bytes, so it sees earlier patches to the program headers. The index
    // is not checked and must be below e_phnum.
    Elf64_Phdr segment(int i) const
    {
        Elf64_Phdr p;
        std::memcpy(&p, bytes.data() + header.e_phoff + i * sizeof p, sizeof p);
        return p;
    }
    // File offset of the first program header of a type.
    size_t program_header(uint32_t type) const
    {
        for (int i = 0; i < header.e_phnum; i++)
            if (segment(i).p_type == type) return header.e_phoff + i * sizeof(Elf64_Phdr);
        // Zero can stand for "none" because the ELF header occupies the start of the file, so no
        // program header can be there.
        return 0;
    }
    // Turns an address in the loaded library into a position in the file. With a segment at
    // address 0x3000 and file offset 0x2000, address 0x3010 gives 0x2000 + 0x3010 - 0x3000 =
    // 0x2010. Addresses that have no bytes in the file, such as zero-filled data, give 0.
    uint64_t offset_of(uint64_t addr) const
    {
        for (int i = 0; i < header.e_phnum; i++) {
            Elf64_Phdr p = segment(i);
            if (p.p_type == PT_LOAD && addr >= p.p_vaddr && addr < p.p_vaddr + p.p_filesz) return p.p_offset + addr - p.p_vaddr;
        }
        return 0;
    }
    // Finds the file offset of the first dynamic entry with a tag; the tag sits at that offset and
    // its value 8 bytes later. The section is walked to its full size rather than to the end
    // marker. Callers should ask only for tags that are present, since 0 points at the ELF header.
    size_t dynamic_entry(int64_t tag) const
    {
        // program_header gives a file offset while segment wants an index, so the distance from
        // the table's start is divided by the size of one header.
        Elf64_Phdr d = segment((int)((program_header(PT_DYNAMIC) - header.e_phoff) / sizeof(Elf64_Phdr)));
        for (uint64_t at = d.p_offset; at < d.p_offset + d.p_filesz; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn e;
            std::memcpy(&e, bytes.data() + at, sizeof e);
            if (e.d_tag == tag) return at;
        }
        return 0;
    }
    uint64_t dynamic_value(int64_t tag) const
    {
        Elf64_Dyn e;
        std::memcpy(&e, bytes.data() + dynamic_entry(tag), sizeof e);
        return e.d_un.d_val;
    }
    // File offset of the i-th entry of the DT_RELA table, without a bounds check. The table's
    // address comes from the dynamic section and is translated to a file position first.
    size_t relocation(int i) const { return offset_of(dynamic_value(DT_RELA)) + i * sizeof(Elf64_Rela); }
    size_t symbol(const char *name) const
    {
        uint64_t table = offset_of(dynamic_value(DT_SYMTAB)), strings = offset_of(dynamic_value(DT_STRTAB));
        // The dynamic section gives no symbol count, so the scan stops where the string table
        // begins. This relies on the string table following the symbol table, as it does in the
        // fixture.
        for (uint64_t at = table; at < strings; at += sizeof(Elf64_Sym)) {
            Elf64_Sym s;
            std::memcpy(&s, bytes.data() + at, sizeof s);
            if (std::strcmp(bytes.data() + strings + s.st_name, name) == 0) return at;
        }
        return 0;
    }
    // T is spelled out at each call because it sets how many bytes are overwritten: p_flags and
    // st_name take 32 bits, addresses and sizes 64. A literal's own type would often be too
    // narrow. The offset plus that width must stay inside the string.
    template <typename T> void put(size_t at, T value) { std::memcpy(&bytes[at], &value, sizeof value); }
    template <typename T> T get(size_t at) const
    {
        T v;
        std::memcpy(&v, bytes.data() + at, sizeof v);
        return v;
    }
};

// Each structure the loader reads or each place it writes, damaged in turn in the sample: the
// check names it (the sample itself passes, and each damage is one the loader would crash on,
// assert on, or follow out of the library).
TEST(ExtensionElf, EachStructureTheLoaderReadsIsCheckedWhereTheLoaderReadsIt)
{
    const sample_elf sample(extension_fixture("sample_ext.so"));
    ASSERT_EQ(extension_elf_problem((const uint8_t *)sample.bytes.data(), sample.bytes.size()), nullptr);
    // Both lookups answer 0 when nothing is found, and the cases would then patch the ELF header
    // and be refused for the wrong reason. Stopping here keeps that from happening.
    ASSERT_NE(sample.dynamic_entry(DT_GNU_HASH), 0u);
    ASSERT_NE(sample.symbol("qms_register_c_extensions_with_api"), 0u);
    const int64_t ignored_tag = 0x60000000;   // a tag the loader does not know
    // Renames an entry in place, then looks it up under its new tag to set the value. Changing it
    // to ignored_tag amounts to removing the entry, and DT_SYMENT serves as a spare entry to turn
    // into one the test needs. Captures are by value because the returned lambda outlives these
    // arguments.
    auto retag = [](int64_t from, int64_t to, uint64_t value) {
        return [=](sample_elf &e) {
            e.put<int64_t>(e.dynamic_entry(from), to);
            e.put<uint64_t>(e.dynamic_entry(to) + 8, value);
        };
    };
    // The 8 skips the tag, so only the value of the entry changes.
    auto set_value = [](int64_t tag, uint64_t value) { return [=](sample_elf &e) { e.put<uint64_t>(e.dynamic_entry(tag) + 8, value); }; };
    // The cases mix plain lambdas with those built by retag and set_value, all of different types,
    // so std::function holds them. reason is a part of the expected message, not all of it.
    struct damage {
        const char *what;
        std::function<void(sample_elf &)> apply;
        const char *reason;
    };
    // The fixed numbers fit the fixture's layout: 0x1000 lies in code, 0x2000 in read-only data
    // and 0x4000 in data. An entry of the relocation table is 24 bytes, so 167 is one byte short
    // of seven entries. Relocation 3 follows the leading RELATIVE ones, so a count of 4 claims one
    // too many.
    const damage cases[] = {
        {"dynamic section moved out of the segments",
         [](sample_elf &e) { e.put<uint64_t>(e.program_header(PT_DYNAMIC) + offsetof(Elf64_Phdr, p_vaddr), 0x100000); },
         "its dynamic section lies outside its loadable segments"},
        {"no string table", retag(DT_STRTAB, ignored_tag, 0), "its dynamic section names no string table"},
        {"string table past its segment", set_value(DT_STRSZ, 0x100000), "its string table lies outside"},
        {"symbol table outside", set_value(DT_SYMTAB, 0x7FFF0000), "its symbol table lies outside"},
        {"no hash table", retag(DT_GNU_HASH, ignored_tag, 0), "it has no symbol hash table"},
        {"a bloom filter of no words",
         [](sample_elf &e) { e.put<uint32_t>(e.offset_of(e.dynamic_value(DT_GNU_HASH)) + 8, 0); },
         "its symbol hash table is malformed"},
        {"relocation table size not a whole number of entries", set_value(DT_RELASZ, 167), "its relocation table is malformed"},
        {"no relocation entry size", retag(DT_RELAENT, ignored_tag, 0), "its relocation table is malformed"},
        {"more leading RELATIVE relocations counted than there are", set_value(DT_RELACOUNT, 4),
         "its relocation table is malformed"},
        {"PLT relocations without their table", retag(DT_SYMENT, DT_PLTREL, DT_RELA), "its relocation table is malformed"},
        {"a relocation writing into code",
         [](sample_elf &e) { e.put<uint64_t>(e.relocation(3) + offsetof(Elf64_Rela, r_offset), 0x1000); },
         "a relocation writes outside its writable segments"},
        {"a relocation naming a symbol past the table",
         [](sample_elf &e) { e.put<uint64_t>(e.relocation(3) + offsetof(Elf64_Rela, r_info), ELF64_R_INFO(0x7FFFFF, R_X86_64_GLOB_DAT)); },
         "a relocation names a symbol past its symbol table"},
        {"a copy relocation",
         [](sample_elf &e) { e.put<uint64_t>(e.relocation(3) + offsetof(Elf64_Rela, r_info), ELF64_R_INFO(1, R_X86_64_COPY)); },
         "it has a copy relocation"},
        {"a thread-local relocation in a library without thread-local storage",
         [](sample_elf &e) { e.put<uint64_t>(e.relocation(3) + offsetof(Elf64_Rela, r_info), ELF64_R_INFO(0, R_X86_64_TPOFF64)); },
         "a thread-local relocation has no thread-local storage"},
        {"an initialisation function in data",
         [](sample_elf &e) { e.put<int64_t>(e.relocation(0) + offsetof(Elf64_Rela, r_addend), 0x4000); },
         "an initialisation or finalisation function lies outside its code"},
        {"DT_INIT in data", set_value(DT_INIT, 0x3E68), "an initialisation or finalisation function lies outside its code"},
        {"an initialisation array without its size", retag(DT_INIT_ARRAYSZ, ignored_tag, 0),
         "an initialisation or finalisation function lies outside its code"},
        {"the registration function in read-only data",
         [](sample_elf &e) { e.put<uint64_t>(e.symbol("qms_register_c_extensions_with_api") + offsetof(Elf64_Sym, st_value), 0x2000); },
         "a function it exports lies outside its code"},
        {"a symbol name past the string table",
         [](sample_elf &e) { e.put<uint32_t>(e.symbol("qms_register_c_extensions_with_api") + offsetof(Elf64_Sym, st_name), 0xFFFF); },
         "a symbol's name lies outside its string table"},
        {"a needed library named past the string table", retag(DT_SYMENT, DT_NEEDED, 0xFFFF),
         "a library name lies outside its string table"},
        {"a version table the versions do not cover", retag(DT_SYMENT, DT_VERSYM, 0x318),
         "its version tables are malformed"},
        {"a note longer than its segment",
         [](sample_elf &e) { e.put<uint64_t>(e.program_header(PT_NOTE) + offsetof(Elf64_Phdr, p_memsz), 0x1000); },
         "a note lies outside its segment"},
        {"thread-local storage with no alignment",
         [](sample_elf &e) {
             // The sample has no thread-local segment, so its stack header is turned into one. The
             // offset is saved first because a search for PT_GNU_STACK would fail once the type
             // has changed.
             size_t at = e.program_header(PT_GNU_STACK);
             e.put<uint32_t>(at + offsetof(Elf64_Phdr, p_type), PT_TLS);
             e.put<uint64_t>(at + offsetof(Elf64_Phdr, p_memsz), 8);
             e.put<uint64_t>(at + offsetof(Elf64_Phdr, p_align), 0);
         },
         "its thread-local storage segment is malformed"},
        {"read-only-after-relocation past the data",
         [](sample_elf &e) { e.put<uint64_t>(e.program_header(PT_GNU_RELRO) + offsetof(Elf64_Phdr, p_memsz), 0x10000); },
         "its read-only-after-relocation range lies outside its writable segments"},
        {"the first segment unreadable",
         [](sample_elf &e) { e.put<uint32_t>(e.program_header(PT_LOAD) + offsetof(Elf64_Phdr, p_flags), 0); },
         "its program headers are not where its segments map them"},
        {"segments out of order",
         [](sample_elf &e) {
             // Takes the header right after the first loadable one. Address and offset are both
             // set to 0 so that they still agree modulo the page size, leaving the overlap with
             // the first segment as the thing to be found.
             size_t second = e.program_header(PT_LOAD) + sizeof(Elf64_Phdr);
             e.put<uint64_t>(second + offsetof(Elf64_Phdr, p_vaddr), 0);
             e.put<uint64_t>(second + offsetof(Elf64_Phdr, p_offset), 0);
         },
         "its loadable segments overlap or are out of order"},
    };
    for (const damage &d : cases) {
        // Every case starts from an untouched copy, so damages never add up and each reason
        // belongs to one change.
        sample_elf damaged = sample;
        d.apply(damaged);
        // Catches a damage that writes the value already there, which would leave a valid library
        // and test nothing.
        ASSERT_NE(damaged.bytes, sample.bytes) << d.what;
        const char *problem = extension_elf_problem((const uint8_t *)damaged.bytes.data(), damaged.bytes.size());
        // A null answer means the library passed, and building a string from null is undefined, so
        // it is mapped to npos and fails the expectation like a wrong reason does.
        EXPECT_NE(problem ? std::string(problem).find(d.reason) : std::string::npos, std::string::npos)
            << d.what << ": " << (problem ? problem : "passed");
    }
}

// Real libraries pass: every x86-64 shared object of the system's library folder (C and C++
// runtimes, libraries with symbol versions, PLT relocations, thread-local storage, ifuncs,
// RELR relocations and both hash tables among them).
TEST(ExtensionElf, TheSystemsSharedLibrariesPass)
{
    int checked = 0;
    std::error_code ec;
    // With the error code a missing folder gives an empty iteration instead of an exception, and
    // the count at the end then fails the test.
    for (const auto &entry : fs::recursive_directory_iterator("/usr/lib/x86_64-linux-gnu", ec)) {
        // Looks for .so anywhere in the path so that versioned names such as libz.so.1 are
        // included. is_regular_file follows links, so a library may be checked once under each of
        // its names.
        if (!entry.is_regular_file(ec) || entry.path().string().find(".so") == std::string::npos) continue;
        // 32u << 20 is 32 MiB; larger files are skipped because each library is read whole into
        // memory.
        if (entry.file_size(ec) > (32u << 20)) continue;
        std::string lib = test_read_file(entry.path().string());
        Elf64_Ehdr h;
        // Some .so files are linker scripts, which are plain text, and are left out here. The size
        // is tested first so that the memcpy below stays within the data.
        if (lib.size() < sizeof h || lib.compare(0, 4, ELFMAG) != 0) continue;
        std::memcpy(&h, lib.data(), sizeof h);
        if (h.e_ident[EI_CLASS] != ELFCLASS64 || h.e_machine != EM_X86_64 || h.e_type != ET_DYN) continue;
        const char *problem = extension_elf_problem((const uint8_t *)lib.data(), lib.size());
        // problem is streamed only when the expectation fails, and then it is not null.
        EXPECT_EQ(problem, nullptr) << entry.path() << ": " << problem;
        checked++;
    }
    // Guards against a pass in which the filters let almost nothing through.
    EXPECT_GT(checked, 50);
}

// Something other than a library file where the library should be: said for what it is.
TEST_F(ExtensionLoader, LinksLoopsAndFoldersAreNamedForWhatTheyAre)
{
    put_library("real", sample_library());
    fs::path folder = path("native/linux-x86_64");
    // Link targets are relative to the folder the link is in. This one leads to a perfectly good
    // library and must still be refused, since links are not followed.
    fs::create_symlink("real.so", folder / "link.so");
    // A link can be created before its target exists, which is what lets the two point at each
    // other and dangling.so point at nothing.
    fs::create_symlink("loop_b.so", folder / "loop_a.so");
    fs::create_symlink("loop_a.so", folder / "loop_b.so");
    fs::create_symlink("nowhere.so", folder / "dangling.so");
    fs::create_directory(folder / "dir.so");
    const std::pair<const char *, const char *> cases[] = {
        {"link", "is a symbolic link; links are not followed in the game's files, so put the library itself there."},
        {"loop_a", "is a symbolic link that loops back on itself."},
        {"dangling", "is a symbolic link to something that does not exist."},
        {"dir", "is a folder, not a library file."},
        {"missing", "was not found."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(eval(std::string("$m.loom_dlopen('") + c.first + "')"), "nil");
        // Read once per case, so the reason found below belongs to this name and not to an earlier
        // one.
        std::string lines = logs();
        std::string expected = std::string("Native extension 'native/linux-x86_64/") + c.first + ".so' " + c.second;
        EXPECT_NE(lines.find(expected), std::string::npos) << lines;
        // The lines the loader has always logged for a library it could not open stay.
        EXPECT_NE(lines.find("* INFO - dlsymfile"), std::string::npos) << lines;
        EXPECT_NE(lines.find("* INFO - lib was NULL!"), std::string::npos) << lines;
    }
}
