// Loom::Codegen.eval_hash: literal text only, never evaluated.
#include "test_ffi_vm.h"

#include "natives/codegen.h"

#include <mruby/variable.h>

// Hands literal Ruby text to eval_hash and compares either the inspect of the value it built or
// the text of the exception it raised. The tests go from accepted literals, through a round trip
// of inspect output, to text refused for the kind of node it contains, for malformed syntax and
// for wrong arguments. The fixture's eval_hash passes the text through the global $text, so a case
// may hold quotes, #{} or line ends without escaping for a surrounding Ruby string.
class Codegen : public NativeVm {
protected:
    void install(mrb_state *vm) override { ffi_init_codegen(vm, "/tmp", "/tmp"); }

    std::string eval_hash(const std::string &text)
    {
        mrb_value s = mrb_str_new(mrb, text.data(), (mrb_int)text.size());
        mrb_gv_set(mrb, mrb_intern_lit(mrb, "$text"), s);
        return eval("Loom::Codegen.eval_hash($text)");
    }
};

TEST_F(Codegen, ReadsLiterals)
{
    // In :a=>1 the key is :a, while in :c==>3 it is :c=, because inspect writes a setter symbol
    // straight against the arrow. Before a colon nil is a plain name and gives :nil. Of several
    // values the last is the answer, a repeated key keeps its later value, and text with no value
    // at all gives nil.
    static const ffi_eval_case cases[] = {
        {"{a: 1, b: [2.5, -3, :c, \"d\", nil, true]}", "{:a=>1, :b=>[2.5, -3, :c, \"d\", nil, true]}"},
        {"{:a=>1, \"b\"=>false, 3=>{}, nil=>[]}", "{:a=>1, \"b\"=>false, 3=>{}, nil=>[]}"},
        {"{\"b c\": 1, 'd': 2, nil: 3, ok?: 4}", "{:\"b c\"=>1, :d=>2, :nil=>3, :ok?=>4}"},
        {"[:+, :[]=, :a=, :a?, :b!, :@iv, :@@cv, :$g, :A, :<=>, :-@, :\"x y\", :'q']",
         "[:+, :[]=, :a=, :a?, :b!, :@iv, :@@cv, :$g, :A, :<=>, :-@, :\"x y\", :q]"},
        {"{:a=>1, :b= =>2, :c==>3, :d=>:e=}", "{:a=>1, :b==>2, :c==>3, :d=>:e=}"},
        {"[0x1F, 0b101, 0o17, 017, 1_000, -0, 9223372036854775807, -9223372036854775808]",
         "[31, 5, 15, 15, 1000, 0, 9223372036854775807, -9223372036854775808]"},
        {"[1.5, -0.25, 1.0e+20, 2E-2, -0.0, 1_0.5]", "[1.5, -0.25, 1.0e+20, 0.02, -0.0, 10.5]"},
        {"\"\\n\\t\\e\\s\\0\\x41\\101\\u00e9\\u{1F600 41}\\\"\\#{x}\\q\"", "\"\\n\\t\\e \\u0000AAé😀A\\\"\\#{x}q\""},
        {"'a\\'b\\\\c\\n#{x}'", "\"a'b\\\\c\\\\n\\#{x}\""},
        {"\"# not a comment\"", "\"# not a comment\""},
        {"{\n  a: [\n    1,\n    2,\n  ],\n  # a comment\n  b: 3,\n}", "{:a=>[1, 2], :b=>3}"},
        {"", "nil"},
        {"  \n# only a comment\n", "nil"},
        {"1\n2; 3", "3"},
        {"{a: 1, a: 2}", "{:a=>2}"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(eval_hash(c.code), c.expected) << c.code;
    }
}

// What the runtime writes with inspect reads back equal: every byte value, odd symbols,
// extreme numbers, nesting. (Compared by inspect: this interpreter's == answers false for two
// equal Integers beyond the immediate range.)
TEST_F(Codegen, InspectTextRoundTrips)
{
    // s holds all 256 byte values, and the cut from 200 on makes a symbol of high bytes. The two
    // large integers are 2^62 and -2^62 - 1. The last check compares the key itself with s, not
    // its inspect text.
    EXPECT_EQ(eval("s = (0..255).map { |b| b.chr }.join;"
                   " v = {s => [s, :\"a b\", :\"#{s[200, 20]}\", :+, :[]=, :a=, :a?, :\"9\", 4611686018427387904, -4611686018427387905,"
                   " 1.0e+300, -2.5e-300, 0.1, nil, true, false, [[[{}]]], {x: {y: [1, {z: \"\\e\"}]}}], :k => 'v', 3 => 4.5};"
                   " Loom::Codegen.eval_hash(v.inspect).inspect == v.inspect && Loom::Codegen.eval_hash(v.inspect).keys.first == s"),
              "true");
}

TEST_F(Codegen, RefusesAnythingThatIsNotALiteral)
{
    static const ffi_eval_case cases[] = {
        {"{a: 1 + 2}", "NODE_CALL"},
        {"{a: \"#{x}\"}", "NODE_DSTR"},
        {"{a: \"#@x\"}", "NODE_DSTR"},
        {"{a: :\"#{x}\"}", "NODE_DSYM"},
        {"{a: Foo}", "NODE_CONST"},
        {"{a: Object.new}", "NODE_CONST"},
        {"{a: `ls`}", "NODE_XSTR"},
        {"{a: @x}", "NODE_IVAR"},
        {"{a: $x}", "NODE_GVAR"},
        {"{a: 1..2}", "NODE_DOT2"},
        {"system('touch /tmp/x')", "NODE_CALL"},
        {"{a: 1}.each { }", "NODE_CALL"},
        {"[1] if true", "NODE_IF"},
        {"x = 1", "NODE_CALL"},
        {"{a: 1}; $v = 2", "NODE_GVAR"},
        {"{a: -x}", "NODE_CALL"},
        {"{a: (1)}", "NODE_CALL"},
    };
    for (const auto &c : cases) {
        std::string text = eval_hash(c.code);
        EXPECT_EQ(text.rfind("RuntimeError: * EXCEPTION: ~Loom::Codegen.eval_hash~ failed.\nEncountered disallowed node of type: ", 0), 0u) << c.code << " -> " << text;
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.code << " -> " << text;
    }
    // The text {a: 1}; $v = 2 starts with an accepted literal; $v staying nil shows the assignment
    // after it never ran.
    EXPECT_EQ(eval("$v"), "nil");
}

TEST_F(Codegen, ReportsMalformedText)
{
    // 600 opening brackets pass the limit of 512. cases keeps the pointer from c_str(), so deep
    // must outlive it unchanged.
    const std::string deep(600, '[');
    const ffi_eval_case cases[] = {
        {"{a: ", "line 1:5: unexpected end of input, expecting a value\n"},
        {"[1, 2", "line 1:6: unexpected end of input, expecting ',' or ']'\n"},
        {"{a: 1\n b: 2}", "line 2:2: unexpected 'b', expecting ',' or '}'\n"},
        {"\"abc", "line 1:1: unterminated string meets end of file\n"},
        {"99999999999999999999", "integer literal too large\n"},
        {"{a:}", "missing value after key\n"},
        {"1_", "trailing '_' in number\n"},
        {"12abc", "unexpected 'a' after number\n"},
        {"\"\\u{110000}\"", "invalid Unicode code point\n"},
        {"{1 2}", "unexpected '2', expecting '=>'\n"},
        {deep.c_str(), "literal nested deeper than 512 levels\n"},
    };
    for (const auto &c : cases) {
        // Columns count from 1: [1, 2 has five characters, so its end is reported at 1:6, while an
        // unterminated string is reported where it opens.
        std::string text = eval_hash(c.code);
        EXPECT_EQ(text.rfind("RuntimeError: * EXCEPTION: Invalid hash.\nline ", 0), 0u) << c.code << " -> " << text;
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.code << " -> " << text;
    }
}

TEST_F(Codegen, ArgumentChecks)
{
    EXPECT_EQ(eval("Loom::Codegen.eval_hash(5)").rfind("TypeError", 0), 0u);
    EXPECT_EQ(eval("Loom::Codegen.eval_hash").rfind("ArgumentError", 0), 0u);
    EXPECT_EQ(eval("Loom::Codegen.eval_hash('{}', 1)").rfind("ArgumentError", 0), 0u);
    // \0 becomes a zero byte in the Ruby string; the text is refused, not cut short at {a: 1}.
    EXPECT_EQ(eval("Loom::Codegen.eval_hash(\"{a: 1}\\0\")"), "ArgumentError: string contains null byte");
}
