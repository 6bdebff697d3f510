// The interpreter the engine builds, on inspect: text is UTF-8 and shows as characters, as
// CRuby shows it (only bytes that are no UTF-8 and the characters CRuby escapes are escaped),
// Symbols made of such characters print bare, and a value met twice prints twice: only a
// value inside itself is [...] or {...}. In the bare interpreter (against a table of CRuby's
// answers) and through the runtime's printers (pp, the console's inspect).
#include "ruby_oracle_table.h"
#include "runtime_fixture.h"
#include "test_ffi_vm.h"

namespace {

class InterpreterInspect : public NativeVm {
protected:
    void install(mrb_state *) override {}
};

TEST_F(InterpreterInspect, TextShowsAsCharactersAndOnlyInvalidBytesAreEscaped)
{
    const ffi_eval_case cases[] = {
        {R"("é".inspect)", R"("\"é\"")"},
        {R"("日本 😀".inspect)", R"("\"日本 😀\"")"},
        {R"("a\xff\xc3b\xe3\x81".inspect)", R"("\"a\\xFF\\xC3b\\xE3\\x81\"")"},
        {R"("\u0085\u009b\u2028".inspect)", "\"\\\"\u0085\\\\u009B\\\\u2028\\\"\""},
        {R"("\x01\x7f\n\e".inspect)", R"("\"\\u0001\\u007F\\n\\e\"")"},
        {R"([:é, :"é x", {é: "ü"}])", R"([:é, :"é x", {:é=>"ü"}])"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
    // String#dump still writes plain ASCII.
    EXPECT_EQ(eval(R"("é".dump)"), R"("\"\\xc3\\xa9\"")");
}

TEST_F(InterpreterInspect, AValueMetTwiceIsShownTwice)
{
    EXPECT_EQ(eval("a = {x: 1}; [a, a]"), "[{:x=>1}, {:x=>1}]");
    EXPECT_EQ(eval("b = [1]; {k: b, j: [b]}"), "{:k=>[1], :j=>[[1]]}");
    EXPECT_EQ(eval("a = [1]; a << a; h = {}; h[:h] = h; [a, h, a]"), "[[1, [...]], {:h=>{...}}, [1, [...]]]");
}

// Over 1,600 texts (every ASCII character, C1 controls, letters of many scripts, emoji,
// separators, noncharacters, invalid sequences, random bytes), Symbols and shared values.
TEST_F(InterpreterInspect, MatchesCRuby)
{
    expect_oracle_table(mrb, "inspect.txt", 1500);
}

// The runtime prints through its pretty printer and the console through inspect: shared values
// print in full and text as characters there too.
class InterpreterInspectInTheRuntime : public RuntimeFixture {};

TEST_F(InterpreterInspectInTheRuntime, PrettyPrinterAndConsoleShowSharedValuesAndText)
{
    boot("def tick args\nend\n");
    steps(1);
    EXPECT_EQ(eval("a = {x: 1, name: 'é'}; [a, a].pretty_inspect"), R"("[{:x=>1, :name=>\"é\"}, {:x=>1, :name=>\"é\"}]\n")");
    EXPECT_EQ(eval("a = [1]; a << a; a.pretty_inspect"), R"("[1, [...]]\n")");
    EXPECT_EQ(eval("$loom.console.__inspect__([{r: 'ü'}] * 2)"), R"("[{:r=>\"ü\"}, {:r=>\"ü\"}]")");
    // Collision results share the rectangles they were given.
    EXPECT_EQ(eval("r = {x: 0, y: 0, w: 10, h: 10}; s = {x: 5, y: 5, w: 10, h: 10}; "
                   "Loom::Geometry.find_collisions([r, s]).inspect.include?('...')"),
              "false");
}

}  // namespace
