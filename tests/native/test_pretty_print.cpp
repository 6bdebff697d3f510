// The pretty printer in the real runtime: layout at the width, cycles, the per-class hooks and
// Kernel's pp.
#include "runtime_fixture.h"

class PrettyPrinter : public RuntimeFixture {
protected:
    void SetUp() override
    {
        RuntimeFixture::SetUp();
        boot("def tick args; end");
    }
};

TEST_F(PrettyPrinter, ValuesPrintAsTheirLiterals)
{
    struct pp_case {
        const char *code;
        const char *expected;
    } cases[] = {
        {"[1, 2, 3].pretty_inspect", "\"[1, 2, 3]\\n\""},
        {"{a: 1}.pretty_inspect", "\"{:a=>1}\\n\""},
        {"[[1, 2], [3], []].pretty_inspect", "\"[[1, 2], [3], []]\\n\""},
        {"{a: {b: [1, {c: nil}]}}.pretty_inspect", "\"{:a=>{:b=>[1, {:c=>nil}]}}\\n\""},
        {"(1..).pretty_inspect", "\"1..\\n\""},
        {"(..5).pretty_inspect", "\"..5\\n\""},
        {"(1...3).pretty_inspect", "\"1...3\\n\""},
        {"\"a\\nb\".pretty_inspect", "\"\\\"a\\\\n\\\" + \\\"b\\\"\\n\""},
        {"PP.pretty_format({a: [1]})", "\"{:a=>[1]}\""},
        {"S = Struct.new(:x, :y); S.new(1, 'two').pretty_inspect", "\"#<struct S x=1, y=\\\"two\\\">\\n\""},
        {"PP.singleline_pp([1, {b: 2}], ''.dup)", "\"[1, {:b=>2}]\""},
    };
    for (const pp_case &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

TEST_F(PrettyPrinter, CyclesPrintAsEllipsesInsteadOfRecursing)
{
    EXPECT_EQ(eval("a = [1]; a << a; a.pretty_inspect"), "\"[1, [...]]\\n\"");
    EXPECT_EQ(eval("h = {}; h[:me] = h; h.pretty_inspect"), "\"{:me=>{...}}\\n\"");
    // Shared but not cyclic: printed in full both times.
    EXPECT_EQ(eval("s = [1]; [s, s].pretty_inspect"), "\"[[1], [1]]\\n\"");
    EXPECT_EQ(eval("class Node; def initialize; @next = self; end; end; s = Node.new.pretty_inspect;"
                   "[s.start_with?('#<Node:0x'), s.include?(' @next=#<Node:0x'), s.end_with?(\" ...>>\\n\")]"),
              "[true, true, true]");
}

TEST_F(PrettyPrinter, LongContainersBreakAfterCommasWithIndentation)
{
    EXPECT_EQ(eval("a = Array.new(40) { |i| 'x' * 20 + i.to_s }; lines = a.pretty_inspect.split(\"\\n\");"
                   "[lines.size, lines[0], lines[1], lines[39]]"),
              "[40, \"[\\\"xxxxxxxxxxxxxxxxxxxx0\\\",\", \" \\\"xxxxxxxxxxxxxxxxxxxx1\\\",\", "
              "\" \\\"xxxxxxxxxxxxxxxxxxxx39\\\"]\"]");
    EXPECT_EQ(eval("h = {}; 12.times { |i| h[\"key#{i}\"] = 'v' * 10 }; s = h.pretty_inspect;"
                   "s.split(\"\\n\").all? { |l| l.size <= 120 } && s.count(\"\\n\") > 1"),
              "true");
}

TEST_F(PrettyPrinter, ObjectsShowSortedInstanceVariables)
{
    EXPECT_EQ(eval("class Foo; def initialize; @b = 2; @a = 1; end; end; s = Foo.new.pretty_inspect;"
                   "[s.start_with?('#<Foo:0x'), s.end_with?(\" @a=1, @b=2>\\n\")]"),
              "[true, true]");
    // A class with its own inspect prints through it.
    EXPECT_EQ(eval("class Bar; def inspect; 'BAR'; end; end; [Bar.new].pretty_inspect"), "\"[BAR]\\n\"");
}

TEST_F(PrettyPrinter, KernelPpAnswersWhatItPrinted)
{
    EXPECT_EQ(eval("pp(1, 2)"), "[1, 2]");
    EXPECT_EQ(eval("pp"), "nil");
    EXPECT_EQ(eval("pp({a: 1})"), "{:a=>1}");
    EXPECT_EQ(eval("pretty_print(:x)"), ":x");
}
