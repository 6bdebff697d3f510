// Array.* and Fn.* iteration natives in a bare interpreter.
#include "test_ffi_vm.h"

#include "natives/array_fn.h"

// Tests are tables of Ruby snippets and the exact text they should evaluate to. A raised exception
// also comes back as text, in the form "Class: message", so results and errors share one
// comparison.
class ArrayFn : public NativeVm {
protected:
    // Array and Fn are registered by separate calls; a snippet that uses a method of either needs
    // its call made here.
    void install(mrb_state *vm) override
    {
        ffi_init_array_ext(vm);
        ffi_init_fn(vm);
    }

    // Takes a pointer and a count because the tables are plain arrays, which lose their length
    // when passed on.
    void expect_table(const ffi_eval_case *cases, size_t count)
    {
        for (size_t i = 0; i < count; i++) {
            // Non-fatal and labelled with the snippet, so one wrong row doesn't hide the others.
            EXPECT_EQ(eval(cases[i].code), cases[i].expected) << cases[i].code;
        }
    }
};

// Many rows return the receiver next to the result. That shows whether a method copies or works in
// place, and equal? shows that a "!" method gives back the very same object. The each methods
// return nil here, unlike Ruby's own. The counter n proves that all? and any? stop early: 2 calls
// for 3 elements.
TEST_F(ArrayFn, ResultsOfEveryMethod)
{
    static const ffi_eval_case cases[] = {
        {"Array.map([1, 2]) { |e| e * 2 }", "[2, 4]"},
        {"a = [1, 2]; [Array.map!(a) { |e| e + 1 }.equal?(a), a]", "[true, [2, 3]]"},
        {"Array.map_with_index([:a, :b]) { |e, i| [e, i] }", "[[:a, 0], [:b, 1]]"},
        {"r = []; [Array.each([1, 2]) { |e| r << e }, r]", "[nil, [1, 2]]"},
        {"r = []; [Array.each_with_index([:a, :b]) { |e, i| r << [e, i] }, r]", "[nil, [[:a, 0], [:b, 1]]]"},
        {"a = [1, 2, 3]; [Array.reject(a) { |e| e % 2 == 1 }, a]", "[[2], [1, 2, 3]]"},
        {"a = [1, 2, 3, 4]; [Array.reject!(a) { |e| e % 2 == 1 }.equal?(a), a]", "[true, [2, 4]]"},
        {"[Array.find_all([1, 2, 3]) { |e| e > 1 }, Array.select([1, 2, 3]) { |e| e > 2 }]", "[[2, 3], [3]]"},
        {"a = [1, 2, 3, 4]; Array.select!(a) { |e| e % 2 == 0 }; a", "[2, 4]"},
        {"a = [1, nil, false, nil]; [Array.compact(a), a]", "[[1, false], [1, nil, false, nil]]"},
        {"a = [1, nil, false, nil]; [Array.compact!(a).equal?(a), a]", "[true, [1, false]]"},
        {"Array.filter_map([1, 2, 3]) { |e| e * 2 if e % 2 == 1 }", "[2, 6]"},
        {"Array.flat_map([1, 2]) { |e| [e, e] }", "[1, 1, 2, 2]"},
        {"[Array.all?([]) { false }, Array.any?([]) { true }]", "[true, false]"},
        {"n = 0; [Array.all?([1, 2, 3]) { |e| n += 1; e < 2 }, n]", "[false, 2]"},
        {"n = 0; [Array.any?([1, 2, 3]) { |e| n += 1; e > 1 }, n]", "[true, 2]"},
        {"[Array.all?([1, 2]) { true }, Array.any?([1, 2]) { nil }]", "[true, false]"},
        {"Array.transpose([[1, 2], [3, 4], [5, 6]])", "[[1, 3, 5], [2, 4, 6]]"},
        {"[Array.transpose([[], []]), Array.transpose([])]", "[[], []]"},
        {"Fn.map([1, 2]) { |e| e * 10 }", "[10, 20]"},
        {"r = []; [Fn.each([1, 2]) { |e| r << e }, r]", "[nil, [1, 2]]"},
        {"r = []; Fn.each_with_index([:a, :b]) { |e, i| r << i }; r", "[0, 1]"},
        {"[Fn.each([]), Fn.map([])]", "[nil, []]"},
        {"Fn.each_send(nil, self, :foo)", "nil"},
        {"$seen = []; def note(*a); $seen << a; end; Fn.each_send([1, 2], self, :note); $seen", "[[1], [2]]"},
        {"$seen = []; def note(*a); $seen << a; end; Fn.each_with_index_send([:x], self, :note); $seen", "[[:x, 0]]"},
    };
    // The division gives the number of rows, and works only here where the array's full type is
    // known.
    expect_table(cases, sizeof cases / sizeof cases[0]);
}

// The value in a message is its to_s text, not its inspect text: nil leaves nothing before the
// full stop and :sym loses its colon. find_all reports itself as select. The row of empty Arrays
// shows that having no elements is not an error.
TEST_F(ArrayFn, ErrorMessages)
{
    static const ffi_eval_case cases[] = {
        {"Array.map(5) { }", "TypeError: ~Array::map~ expects an array, but received 5."},
        {"Array.map!(nil) { }", "TypeError: ~Array::map!~ expects an array, but received ."},
        {"Array.find_all(:sym) { }", "TypeError: ~Array::select~ expects an array, but received sym."},
        {"Array.compact!({})", "TypeError: ~Array::compact!~ expects an array, but received {}."},
        {"Array.transpose('x')", "TypeError: ~Array::transpose~ expects an array, but received x."},
        {"Array.each([1])", "ArgumentError: no block given"},
        {"Array.flat_map([1]) { |e| e }", "TypeError: ~Array::flat_map~ expects a block that returns an array, but received 1."},
        {"Array.transpose([[1], [2, 3]])", "IndexError: ~Array::transpose~ expects all elements to have the same length."},
        {"Array.transpose([[1], 2])", "TypeError: ~Array::transpose~ expects all elements to be arrays, but received 2."},
        {"Fn.each(5) { }", "TypeError: ~Fn::each~ expects an array, but received 5."},
        {"Fn.each_send(7, self, :p)", "TypeError: ~Fn::each_send~ expects an array, but received 7."},
        {"[Array.map([]) { }, Array.compact([])]", "[[], []]"},
        {"[1].freeze.tap { |a| Array.map!(a) { 2 } }", "FrozenError: can't modify frozen Array"},
    };
    expect_table(cases, sizeof cases / sizeof cases[0]);
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // class name alone and leaves the wording open. Without a block Fn.each raises another class
    // than Array.each does.
    EXPECT_EQ(eval("Fn.each([1])").rfind("NoMethodError", 0), 0u);
}

// A block may shrink or grow the Array being walked: the walk stops at the Array's current
// length, never pads it with nils and never reads past its end.
TEST_F(ArrayFn, BlockThatResizesItsArray)
{
    // In the first row each visit pops one element: after visiting 1, 2 and 3 the Array has two
    // left, so index 3 is never reached. In the shift row 10 is stored into [2, 3], giving [10,
    // 3]. The next visit reads 3 and shifts to [3], and 30 has no place left to go. Appended
    // elements are not visited: the starting length is an upper bound too.
    static const ffi_eval_case cases[] = {
        {"a = [1, 2, 3, 4, 5]; r = Array.map(a) { |e| a.pop; e }; [r, a]", "[[1, 2, 3], [1, 2]]"},
        {"a = [1, 2, 3]; r = []; Array.each(a) { |e| r << e; a.clear }; r", "[1]"},
        {"a = [1, 2, 3, 4]; Array.select!(a) { |e| a.clear if e == 2; true }; a", "[]"},
        {"a = [1, 2, 3, 4]; Array.reject!(a) { |e| a.pop; false }; a", "[1, 2]"},
        {"a = [1, 2, 3]; Array.map!(a) { |e| a.shift; e * 10 }; a", "[3]"},
        {"a = [1, 2]; Array.map!(a) { |e| a << 9 if a.size < 4; e }; a", "[1, 2]"},
        {"a = [1, 2]; r = Array.map(a) { |e| a << e; e }; [r, a]", "[[1, 2], [1, 2, 1, 2]]"},
        {"a = [1, 2, 3]; Fn.map(a) { |e| a.clear; e }", "[1]"},
        {"a = [[1], [2]]; Array.all?(a) { |e| a.replace([]); true }", "true"},
    };
    expect_table(cases, sizeof cases / sizeof cases[0]);
}
