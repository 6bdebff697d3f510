// FFI::Compiler, Loom::Codegen.dump and Zlib through the real natives.
#include "test_ffi_vm.h"

#include <mruby/irep.h>
#include <zlib.h>

#include "natives/codegen.h"

// Runs compression, compilation and the bytecode dump through Ruby calls on a VM with the natives
// installed, with one test that calls the inflate function directly from C++. Refusals come in
// forms that the tests keep apart: nil for data or a value that cannot be used, an exception for a
// wrong argument count or code that does not parse, and a log line for a refused file name or
// size. SetUp leaves a compiler object in $c and an empty log.
class CompilerZlib : public FfiHubVm {
protected:
    void SetUp() override
    {
        FfiHubVm::SetUp();
        eval("$c = FFI::Compiler.new");
        logs();
    }
};

TEST_F(CompilerZlib, ZlibRoundTripsAndRefusesWhatIsNotZlibData)
{
    expect_table({
        {"['', 'hello', \"bin\\0ary\\xff\" * 300, 'a' * 100_000].all? { |s| Zlib.uncompress(Zlib.compress(s)) == s }", "true"},
        {"Zlib.inflate(Zlib.deflate('same names')) ", "\"same names\""},
        // Highly compressible: the output is a thousand times the input and still fits.
        {"s = 'z' * 2_000_000; c = Zlib.compress(s); [c.size * 1000 < s.size, Zlib.uncompress(c) == s]", "[true, true]"},
        {"Zlib.compress(5)", "nil"},
        {"Zlib.uncompress(nil)", "nil"},
        {"Zlib.uncompress('abc')", "nil"},
        {"Zlib.uncompress('')", "nil"},
        {"Zlib.uncompress(Zlib.compress('truncated data ' * 50)[0, 20])", "nil"},
        {"Zlib.compress", "ArgumentError: wrong number of arguments (given 0, expected 1)"},
        {"Zlib.compress(1, 2)", "ArgumentError: wrong number of arguments (given 2, expected 1)"},
    });
}

TEST_F(CompilerZlib, InflationStopsAtTheCallersLimit)
{
    // One million zero bytes against limits of 999,999 and 1,000,000: the limit itself is still
    // allowed.
    EXPECT_EQ(eval("$big = Zlib.compress(\"\\0\" * 1_000_000); Zlib.uncompress($big, 999_999)"), "nil");
    EXPECT_NE(logs().find("~Zlib.uncompress~ refused data that inflates to more than 999999 bytes."), std::string::npos);
    EXPECT_EQ(eval("Zlib.uncompress($big, 1_000_000).size"), "1000000");
    // A limit above the engine's cap is lowered to it, not honoured.
    EXPECT_EQ(eval("Zlib.uncompress($big, 10**15).size"), "1000000");
}

TEST(ZlibInflate, ABombBeyondTheCapIsRefusedWithoutInflatingIt)
{
    // 300 MiB of zeros as a zlib stream of about 300 KB.
    std::vector<unsigned char> zeros(1 << 20, 0);
    // Zeroed members give zlib its default allocator, which deflateInit reads from the struct.
    z_stream z = {};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    std::vector<unsigned char> bomb(1 << 20);
    z.next_out = bomb.data();
    z.avail_out = (uInt)bomb.size();
    // Input is refilled for each of the 300 rounds, but the 1 MiB output buffer is set once; it is
    // large enough that deflate never stops for lack of room. The last round passes Z_FINISH,
    // which ends the stream.
    for (int i = 0; i < 300; i++) {
        z.next_in = zeros.data();
        z.avail_in = (uInt)zeros.size();
        ASSERT_EQ(deflate(&z, i == 299 ? Z_FINISH : Z_NO_FLUSH), i == 299 ? Z_STREAM_END : Z_OK);
    }
    bomb.resize(z.total_out);
    deflateEnd(&z);
    unsigned char *out = nullptr;
    size_t out_len = 0;
    bool too_large = false;
    // The limit is 256 MiB against 300 MiB of content. On refusal out stays null, so there is
    // nothing for the caller to free.
    EXPECT_FALSE(codegen_zlib_inflate(bomb.data(), bomb.size(), 256ull << 20, &out, &out_len, &too_large));
    EXPECT_TRUE(too_large);
    EXPECT_EQ(out, nullptr);
}

TEST_F(CompilerZlib, CompiledRubyLoadsBackAndBadCodeIsRefusedBeforeCodegen)
{
    EXPECT_EQ(eval("$c.compile_ruby('build/code.mrb', 'def answer; 6 * 7; end; answer')"), "nil");
    std::string bytes = read("build/code.mrb");
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(0, 4), "RITE");
    // Loading also runs the top-level code, so v is the value of answer, 6 * 7.
    mrb_value v = mrb_load_irep_buf(mrb, bytes.data(), bytes.size());
    ASSERT_EQ(mrb->exc, nullptr);
    EXPECT_EQ(mrb_integer(v), 42);

    std::string refused = eval("$c.compile_ruby('bad.mrb', 'def x(; end')");
    EXPECT_EQ(refused.rfind("RuntimeError: * EXCEPTION: Failed to compile Ruby code.\nline 1:", 0), 0u) << refused;
    EXPECT_FALSE(exists("bad.mrb"));

    EXPECT_EQ(eval("$c.compile_ruby('../escape.mrb', '1')"), "nil");
    EXPECT_FALSE(test_path_exists(std::string(dir) + "/../escape.mrb"));
    EXPECT_NE(logs().find("refused the file name '../escape.mrb'"), std::string::npos);
}

TEST_F(CompilerZlib, DumpPrintsTheTreeAndTheBytecode)
{
    // The dump goes to stdout and is captured there, not read from the log. Each capture has to be
    // ended with GetCapturedStdout before the next may start.
    testing::internal::CaptureStdout();
    std::string result = eval("Loom::Codegen.dump('x = 1 + 2')");
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, "nil");
    EXPECT_NE(printed.find("NODE_"), std::string::npos) << printed;
    EXPECT_NE(printed.find("RETURN"), std::string::npos) << printed;

    testing::internal::CaptureStdout();
    EXPECT_EQ(eval("$c.dump_codegen('1')"), "nil");
    testing::internal::GetCapturedStdout();
    EXPECT_NE(logs().find("~FFI::Compiler#dump_codegen~ is deprecated"), std::string::npos);

    testing::internal::CaptureStdout();
    std::string refused = eval("Loom::Codegen.dump('1 +')");
    printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(refused.rfind("RuntimeError: * EXCEPTION: Failed to compile Ruby code.", 0), 0u) << refused;
    EXPECT_EQ(printed.find("RETURN"), std::string::npos);
}
