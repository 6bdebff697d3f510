// Exceptions in the interpreter: a bare `raise` inside a rescue clause raises the exception
// the clause rescues again, as Ruby does ($! holds it while the clause runs), where it used to
// make a new RuntimeError with an empty message, so `rescue; clean up; raise` lost the error.
// The expected texts are CRuby 3.1's answers to the same code.
#include "test_ffi_vm.h"

class InterpreterErrors : public NativeVm {
protected:
    void install(mrb_state *vm) override
    {
        mrb_load_string(vm, R"RUBY(
def outcome
  yield
  :no_exception
rescue Exception => e
  "#{e.class}: #{e.message}"
end
def reraise_from_helper
  raise
end
)RUBY");
    }
};

TEST_F(InterpreterErrors, BareRaiseInARescueClauseRaisesTheRescuedExceptionAgain)
{
    const ffi_eval_case cases[] = {
        {"outcome { begin; raise ArgumentError, 'first'; rescue; raise; end }", "\"ArgumentError: first\""},
        {"outcome { begin; raise 'first'; rescue => e; e2 = 1; raise; end }", "\"RuntimeError: first\""},
        // from a block or a method called by the clause
        {"outcome { begin; raise TypeError, 'outer'; rescue; [1].each { raise }; end }", "\"TypeError: outer\""},
        {"outcome { begin; raise TypeError, 'outer'; rescue; reraise_from_helper; end }", "\"TypeError: outer\""},
        // an inner rescue that completes gives the outer one's exception back
        {"outcome { begin; raise 'outer'; rescue; begin; raise 'inner'; rescue; end; raise; end }",
         "\"RuntimeError: outer\""},
        // a clause that does not match lets the exception through unchanged
        {"outcome { begin; raise IndexError, 'i'; rescue TypeError; end }", "\"IndexError: i\""},
        // outside any rescue clause: an empty RuntimeError, as before and as in Ruby
        {"outcome { raise }", "\"RuntimeError: \""},
        {"outcome { begin; raise 'x'; rescue; end; raise }", "\"RuntimeError: \""},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

TEST_F(InterpreterErrors, TheExceptionRaisedAgainIsTheSameObjectWithItsBacktrace)
{
    eval(R"RUBY(
def first_raise
  raise KeyError, "k"
end
$orig = nil
begin
  begin
    first_raise
  rescue => e
    $orig = e
    raise
  end
rescue => again
  $again = again
end
)RUBY");
    EXPECT_EQ(eval("$again.equal?($orig)"), "true");
    // (recorded where it was first raised: a new one would start at the top level)
    EXPECT_EQ(eval("$again.backtrace.first.end_with?('in first_raise')"), "true") << eval("$again.backtrace");
}

TEST_F(InterpreterErrors, DollarBangHoldsTheRescuedExceptionOnlyWhileItsClauseRuns)
{
    eval(R"RUBY(
def return_from_rescue
  begin
    raise "returned"
  rescue
    return $!.message
  end
end
def break_from_rescue
  while true
    begin
      raise "broke"
    rescue
      break
    end
  end
  $!
end
)RUBY");
    const ffi_eval_case cases[] = {
        {"$!", "nil"},
        {"begin; raise 'seen'; rescue; $!.message; end", "\"seen\""},
        {"begin; raise 'seen'; rescue; end; $!", "nil"},
        {"[return_from_rescue, $!]", "[\"returned\", nil]"},
        {"break_from_rescue", "nil"},
        // an exception raised out of a clause, rescued further out
        {"begin; begin; raise 'a'; rescue; raise TypeError, 'b'; end; rescue TypeError; $!.message; end",
         "\"b\""},
        {"begin; begin; raise 'a'; rescue; raise TypeError, 'b'; end; rescue TypeError; end; $!", "nil"},
        {"tries = 0; begin; tries += 1; raise 'again' if tries < 3; [tries, $!]; rescue; retry; end",
         "[3, nil]"},
        {"(raise 'modifier' rescue $!.message)", "\"modifier\""},
        {"$!", "nil"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

TEST_F(InterpreterErrors, RescueExpressionsKeepTheirValues)
{
    // The clauses now run above a kept register; what each form answers is unchanged.
    const ffi_eval_case cases[] = {
        {"begin; 5; rescue; 6; end", "5"},
        {"begin; raise 'x'; rescue; 6; end", "6"},
        {"begin; raise 'x'; rescue; end", "nil"},
        {"begin; 5; rescue; 6; else; 7; end", "7"},
        {"begin; raise 'z'; rescue => e; e.message + '!'; end", "\"z!\""},
        {"[begin; 1; rescue; 2; end, begin; raise 'q'; rescue; 3; end, 4]", "[1, 3, 4]"},
        {"[1, 2, 3].map { |q| Integer(\"z#{q}\") rescue q * 2 }", "[2, 4, 6]"},
        {"{ a: (begin; raise 'w'; rescue => ee; ee.message; end) }", "{:a=>\"w\"}"},
        {"i = 0; while i < 5; i += 1; begin; break i * 10 if i == 3; rescue; end; end", "30"},
        {"x = 1; y = begin; x + 1; rescue; 0; ensure; x = 9; end; [x, y]", "[9, 2]"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}
