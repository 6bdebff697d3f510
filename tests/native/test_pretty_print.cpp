// The pretty printer in the real runtime: layout at the width, cycles, the per-class hooks and
// Kernel's pp.
#include "runtime_fixture.h"

#include <SDL.h>

class PrettyPrinter : public RuntimeFixture {
protected:
    void SetUp() override
    {
        RuntimeFixture::SetUp();
        boot("def tick args; end");
    }

public:
    std::string eval_here(const char *code) { return eval(code); }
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

// Error reports and the console print deeply nested data: 200 levels of each container print
// as inspect does, and the deepest level is reached.
TEST_F(PrettyPrinter, DeeplyNestedValuesPrintInFull)
{
    struct depth_case {
        const char *what;
        const char *build;   // nests v 200 levels deep
    } cases[] = {
        {"Hashes", "v = 1; 200.times { v = {k: v} }"},
        {"Arrays", "v = 1; 200.times { v = [v] }"},
        {"Structs", "Object.const_set(:DeepS, Struct.new(:d)) unless Object.const_defined?(:DeepS); v = 1; 200.times { v = DeepS.new(v) }"},
        {"mixed", "v = 1; 200.times { |i| v = i.even? ? [v] : {k: v} }"},
    };
    for (const depth_case &c : cases) {
        EXPECT_EQ(eval(std::string(c.build) + "; s = v.pretty_inspect; [s.count('1'), s.bytesize > 200, s == PP.pretty_format(v) + \"\\n\"]"),
                  "[1, true, true]") << c.what;
    }
    EXPECT_EQ(eval("v = 1; 200.times { v = {k: v} }; PP.singleline_pp(v, ''.dup) == v.inspect"), "true");
}
struct deep_call {
    PrettyPrinter *test;
    const char *code;
    std::string result;
};

static int deep_call_main(void *data)
{
    deep_call *call = (deep_call *)data;
    call->result = call->test->eval_here(call->code);
    return 0;
}

// The call depth allowed for printing is allowed to any recursion: one that nests native calls
// (the engine's own natives that yield) still ends in SystemStackError before it runs out of the
// simulation thread's stack.
TEST_F(PrettyPrinter, TheDeepestRecursionStillEndsInSystemStackErrorOnTheSimulationStack)
{
    deep_call calls[] = {
        {this, "def dm(n); Array.map([n]) { dm(n + 1) }; end; begin; dm(0); rescue SystemStackError => e; e.class; end"},
        {this, "def de(n); Fn.each([n]) { de(n + 1) }; end; begin; de(0); rescue SystemStackError => e; e.class; end"},
        {this, "v = 1; 5000.times { v = {k: v} }; begin; v.pretty_inspect; rescue SystemStackError => e; e.class; end"},
    };
    for (deep_call &call : calls) {
        SDL_Thread *thread = SDL_CreateThreadWithStackSize(deep_call_main, "deep", 8388608, &call);
        ASSERT_NE(thread, nullptr);
        SDL_WaitThread(thread, nullptr);
        EXPECT_EQ(call.result, "SystemStackError") << call.code;
    }
}
