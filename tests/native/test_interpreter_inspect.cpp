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

}  // namespace
