// The interpreter the engine builds: calls that C methods of the interpreter make on the
// caller's behalf (send, __send__, Class#new, instance_exec, class_exec, module_exec, the host's
// mrb_funcall) hand the callee exactly the arguments and block given, also when the callee is
// method_missing, when the VM stack grows during the call, and while the collector runs.
#include "test_ffi_vm.h"

#include <mruby/array.h>

class InterpreterCalls : public NativeVm {
protected:
    void install(mrb_state *vm) override
    {
        mrb_load_string(vm, R"RUBY(
class Ghost
  def method_missing name, *args, &block
    block ? [name, args, block.call] : [name, args]
  end
end
class Keep
  attr_reader :args
  def initialize *args
    @args = args
  end
end
def nest depth, &block
  depth == 0 ? block.call : nest(depth - 1, &block)
end
)RUBY");
    }
};

TEST_F(InterpreterCalls, MethodMissingGetsTheArgumentsAndBlockSent)
{
    const ffi_eval_case cases[] = {
        {"Ghost.new.send(:zork, 5)", "[:zork, [5]]"},
        {"Ghost.new.send(:zork)", "[:zork, []]"},
        {"Ghost.new.__send__(:zork, 1, 'two', :three)", "[:zork, [1, \"two\", :three]]"},
        {"Ghost.new.send(:zork, *(1..14).to_a)", "[:zork, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14]]"},
        {"Ghost.new.send(:zork, *(1..15).to_a)", "[:zork, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]]"},
        {"Ghost.new.send(:zork, *(1..16).to_a).last.size", "16"},
        {"Ghost.new.send(:zork, 7) { :blk }", "[:zork, [7], :blk]"},
        {"Ghost.new.send(:zork, 1, k: 2)", "[:zork, [1, {:k=>2}]]"},
        {"Ghost.new.send('zork', 3)", "[:zork, [3]]"},
        {"Object.new.send(:zork, 1)", "NoMethodError: undefined method 'zork'"},
        {"Keep.new(*(1..16).to_a).args.last", "16"},
    };
    for (const ffi_eval_case &c : cases) {
        std::string got = eval(c.code);
        if (std::string(c.expected).rfind("NoMethodError", 0) == 0)
            EXPECT_EQ(got.rfind(c.expected, 0), 0u) << c.code << " -> " << got;
        else
            EXPECT_EQ(got, c.expected) << c.code;
    }
}

TEST_F(InterpreterCalls, HostCallsReachMethodMissingWithTheirArguments)
{
    mrb_value ghost = mrb_load_string(mrb, "Ghost.new");
    for (int argc = 0; argc <= 16; argc++) {
        mrb_value argv[16];
        for (int i = 0; i < argc; i++) argv[i] = mrb_int_value(mrb, 100 + i);
        int arena = mrb_gc_arena_save(mrb);
        mrb_value answer = mrb_funcall_argv(mrb, ghost, mrb_intern_lit(mrb, "zork"), argc, argv);
        ASSERT_EQ(mrb->exc, nullptr) << argc;
        ASSERT_TRUE(mrb_array_p(answer)) << argc;
        mrb_value args = mrb_ary_ref(mrb, answer, 1);
        ASSERT_EQ(RARRAY_LEN(args), argc);
        for (int i = 0; i < argc; i++) EXPECT_EQ(mrb_integer(mrb_ary_ref(mrb, args, i)), 100 + i) << argc << " " << i;
        mrb_gc_arena_restore(mrb, arena);
    }
}

TEST_F(InterpreterCalls, ExecMethodsPassTheirArgumentsAtEveryStackDepth)
{
    // Each depth leaves the VM stack a little fuller, so some calls extend (and move) it while
    // the arguments of instance_exec and friends still sit on it.
    std::string code = R"RUBY(
wrong = []
o = Object.new
(0..300).each do |depth|
  nest(depth) do
    wrong << [:ie, depth] unless o.instance_exec(depth, :b, 'c') { |a, b, c| [a, b, c] } == [depth, :b, 'c']
    wrong << [:send_ie, depth] unless o.send(:instance_exec, depth, 2) { |a, b| a + b } == depth + 2
    wrong << [:ce, depth] unless Keep.class_exec(depth, 1) { |a, b| [self, a + b] } == [Keep, depth + 1]
    wrong << [:me, depth] unless Kernel.module_exec(*(1..16).to_a) { |*a| a.size } == 16
    wrong << [:mm, depth] unless Ghost.new.send(:zork, depth, 'x') == [:zork, [depth, 'x']]
  end
end
wrong
)RUBY";
    EXPECT_EQ(eval(code), "[]");
}

TEST_F(InterpreterCalls, SendToMethodMissingUnderAnAggressiveCollector)
{
    std::string code = R"RUBY(
GC.generational_mode = false
GC.interval_ratio = 10
GC.step_ratio = 400
g = Ghost.new
wrong = 0
20_000.times do |i|
  wrong += 1 unless g.send(:zork, i, 'x' * 10).inspect == "[:zork, [#{i}, \"xxxxxxxxxx\"]]"
  (1..(i % 200)).to_a if i % 50 == 0
end
wrong
)RUBY";
    EXPECT_EQ(eval(code), "0");
}
