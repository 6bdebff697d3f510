// The parser and compiler on big sources. Appending to a parse list (the statements of a file,
// the elements of a literal) starts from the list's remembered last cell instead of walking the
// whole list, and the compiler finds instructions, literals and names without going through the
// whole body; these programs check that what is parsed still runs as written, including the
// lists that other parser code links on to (string parts, here documents), and that a body past
// the compiler's limits is refused rather than miscompiled. Speed is bench_parse's.
#include "test_ffi_vm.h"

#include <string>

class InterpreterParser : public NativeVm {
protected:
    void install(mrb_state *) override {}
};

TEST_F(InterpreterParser, ManyStatementsRunInOrder)
{
    std::string code = "$log = []\n";
    for (int i = 0; i < 30000; i++) code += "$log << " + std::to_string(i) + " * 3\n";
    // Conditionals after them: far past 32 KB of bytecode, with jumps of their own.
    code += "$odd = $log.last % 2 == 1 ? :odd : :even\n$and = ($log.size > 1 && $log.first == 0)\n";
    code += "$rescued = begin; raise 'late'; rescue => e; e.message; end\n";
    code += "[$log.size, $log.first, $log[12345], $log.last, $log.each_with_index.all? { |v, i| v == i * 3 }, "
            "$odd, $and, $rescued]\n";
    EXPECT_EQ(eval(code), "[30000, 0, 37035, 89997, true, :odd, true, \"late\"]");
    // The lines are still known (for backtraces).
    std::string raising;
    for (int i = 0; i < 20000; i++) raising += "$x = " + std::to_string(i) + "\n";
    raising += "$where = begin; raise 'here'; rescue => e; e.backtrace.first; end\n";
    mrbc_context *cxt = mrbc_context_new(mrb);
    mrbc_filename(mrb, cxt, "big.rb");
    mrb_load_string_cxt(mrb, raising.c_str(), cxt);
    mrbc_context_free(mrb, cxt);
    EXPECT_EQ(mrb->exc, nullptr);
    EXPECT_EQ(eval("[$x, $where]"), "[19999, \"big.rb:20001\"]");
}

TEST_F(InterpreterParser, BigLiteralsKeepEveryElement)
{
    std::string array = "a = [";
    std::string hash = "h = {";
    for (int i = 0; i < 100000; i++) array += std::to_string(i) + ", ";
    // (one body holds at most 32,768 symbols: 20,000 keys)
    for (int i = 0; i < 20000; i++) hash += "k" + std::to_string(i) + ": " + std::to_string(i) + ", ";
    EXPECT_EQ(eval(array + "]\n[a.size, a[0], a[99999], a.inject(0) { |s, v| s + v }]"), "[100000, 0, 99999, 4999950000]");
    EXPECT_EQ(eval(hash + "}\n[h.size, h[:k0], h[:k19999], h.keys[777]]"), "[20000, 0, 19999, :k777]");
    std::string call = "def count(*a); a.size; end\ncount(";
    for (int i = 0; i < 5000; i++) call += std::to_string(i) + ",";
    EXPECT_EQ(eval(call + ")"), "5000");
}

TEST_F(InterpreterParser, ListsLinkedOnByOtherMeansStayWhole)
{
    const ffi_eval_case cases[] = {
        // adjacent literals are joined by the parser, past the parts it appended
        {"s = \"a\" \"b\" 'c' \"#{1}\" \"d\" \"#{2}#{3}\" \"e\"; s", "\"abc1d23e\""},
        {"%w(a b c d e f).size", "6"},
        {"x = 7; \"#{x}-#{x + 1}-#{x + 2}\" \"!\" \"#{x}\"", "\"7-8-9!7\""},
        // here documents read from the lines that follow, several on one line
        {"[<<~A, <<~B, \"#{<<~C}\"].join('|')\n  one\nA\n  two\nB\n  three\nC\n", "\"one\\n|two\\n|three\\n\""},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
    std::string many_parts = "v = 1; \"";
    std::string expected = "\"";
    for (int i = 0; i < 3000; i++) {
        many_parts += "#{v + " + std::to_string(i) + "}.";
        expected += std::to_string(1 + i) + ".";
    }
    EXPECT_EQ(eval(many_parts + "\""), expected + "\"");
}

TEST_F(InterpreterParser, ABodyWithMoreLiteralsThanItCanNumberIsRefused)
{
    // A body numbers its literals in 16 bits: 65,535 distinct ones compile and run, more are
    // refused (the count used to wrap, and the program crashed).
    auto strings = [](int count) {
        std::string code = "$a = []\n";
        for (int i = 0; i < count; i++) code += "$a << \"s" + std::to_string(i) + "\"\n";
        return code + "[$a.size, $a.last]";
    };
    EXPECT_EQ(eval(strings(65535)), "[65535, \"s65534\"]");
    EXPECT_EQ(eval(strings(70000)), "ScriptError: codegen error");
}
