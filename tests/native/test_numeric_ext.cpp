// The runtime's numeric, Hash, Array and Time extensions, and Hash#hash over values.
#include <gtest/gtest.h>

#include "test_geometry_vm.h"

namespace {

// Evaluates Ruby snippets in a VM and compares the inspect text of each result with a fixed
// string, covering the helpers added to numbers, Hash, Array and Time. Related calls are packed
// into one array per row, and the snippet is printed on a mismatch. Rows that depend on chance
// seed the generator themselves, and the row on elapsed time first sets Kernel.tick_count. Error
// reports are checked outside the tables, often by their opening text alone.
class NumericExt : public GeometryVmTest {};

// Animation rows divide elapsed ticks by the hold time: with 4 frames held for 5 ticks, tick 19
// gives 19 / 5 = 3, and tick 20 is past the end, so nil, or 0 when repeating. A tick before the
// start also gives nil. With repeat_index 2 and a hold of 2, the first pass plays frames 0 to 3
// and later passes only 2 and 3: ticks 8, 10 and 12 give 2, 3 and 2.
TEST_F(NumericExt, NumericConveniences)
{
    // Bounds may come in either order: clamp_wrap counts both ends, so 5 in 1..3 wraps past 3 to 1
    // and then 2. towards stops at its target, idiv rounds down (-7 by 2 is -4), and to_byte
    // limits to 0..255. lerp with a tolerance snaps to the target when close. The blend mode packs
    // its arguments into four-bit fields: 88474131 is 0x5460213, with the third argument lowest,
    // then the first and second. elapsed? is strict: at tick 10, 4 has elapsed 5 but not 6.
    const geometry_eval_case cases[] = {
        {"[5.clamp_wrap(1, 3), 5.clamp_wrap(3, 1), 10.percentage_of(40), 50.percentage_of(40), 7.5.ifloor(2)]", "[2, 2, 0.25, 1, 6]"},
        {"[5.clamp(1, 3), 0.clamp(1), 9.clamp(nil, 3), 2.5.clamp(1, 3), Numeric.clamp(nil, 1, 2)]", "[3, 1, 3, 2.5, nil]"},
        {"[1234567.to_si, -1234.to_si, 3.14159.to_sf, 2.5.to_sf(decimal_places: 1, include_sign: true), 12.to_sf]",
         "[\"1_234_567\", \"-1_234\", \"3.14\", \"+2.5\", \"12\"]"},
        {"[0.frame_index(4, 5, false, 19), 0.frame_index(4, 5, false, 20), 0.frame_index(4, 5, true, 20), 0.frame_index(4, 5, false, -1)]",
         "[3, nil, 0, nil]"},
        {"Numeric.frame_index(start_at: 0, count: 4, hold_for: 2, repeat: true, repeat_index: 2, tick_count: 8)", "2"},
        {"Numeric.frame_index(start_at: 0, count: 4, hold_for: 2, repeat: true, repeat_index: 2, tick_count: 10)", "3"},
        {"Numeric.frame_index(start_at: 0, count: 4, hold_for: 2, repeat: true, repeat_index: 2, tick_count: 12)", "2"},
        {"10.frame_index(count: 3, hold_for: 2, tick_count: 13)", "1"},
        {"Numeric.frame(count: 4, hold_for: 5, tick_count: 7).values_at(:frame_index, :frames_left, :started, :completed, :frame_elapsed_time)",
         "[1, 3, true, false, 2]"},
        {"Numeric.frame(start_at: 5, count: 4, tick_count: 2).values_at(:frame_index, :frames_left, :started)", "[nil, 4, false]"},
        {"Numeric.frame(count: 4, tick_count: 9).values_at(:frame_index, :frames_left, :completed)", "[nil, 0, true]"},
        {"[5.mid(1, 3), 2.mid(r: 1, l: 3), 2.between?(1, 3), 4.between?(1, 3), Numeric.mid(l: 1, r: 3), Numeric.min(nil, 2), 3.max(7)]",
         "[3, 2, true, false, nil, 2, 7]"},
        {"[10.towards(0, 3), 1.towards(0, 3), 0.lerp(10, 0.5), 9.9.lerp(10, 0.5, tolerance: 0.2), 5.remap(0, 10, 0, 100)]",
         "[7, 0, 5.0, 10, 50.0]"},
        {"[7.idiv(2), -7.idiv(2), 7.fdiv(2), 2.5.imult(3), 300.7.to_byte, -3.to_byte]", "[3, -4, 3.5, 7, 255, 0]"},
        // Float to Integer conversions saturate instead of wrapping to the other sign.
        {"[1e30.idiv(1), -1e30.idiv(1), 1e30.imult(2)]", "[9223372036854775807, -9223372036854775808, 9223372036854775807]"},
        {"[3.map { |i| i * 2 }, 3.map_with_index { |i, j| i + j }, 2.flat_map { |i| [i, i] }, 3.each { }, 4.numbers, 1.combinations(1)]",
         "[[0, 2, 4], [0, 2, 4], [0, 0, 1, 1], 3, [0, 1, 2, 3, 4], [[0, 0], [0, 1], [1, 0], [1, 1]]]"},
        {"2.map_with_ys(2) { |x, y| [x, y] }", "[[0, 0], [0, 1], [1, 0], [1, 1]]"},
        {"[3.even?, 3.odd?, -4.sign, 0.0.sign, 5.pos?, 1.0.replace_infinity(5), (-1 / 0.0).replace_infinity(5), 3.7.round, 4.nan?]",
         "[false, true, -1, 0, true, 1.0, -5, 4, false]"},
        {"[180.to_radians.round(4), Math::PI.to_degrees.round(2), 90.to_vector.map { |k, v| [k, v.round(3)] }.to_h, 3.center(6)]",
         "[3.1416, 180.0, {:x=>0.0, :y=>1.0}, 1.5]"},
        {"[Numeric.compose_blendmode(1, 2, 3, 4, 5, 6), 2.seconds, 6.half, 10.mod_zero?(3, 5), 10.zmod?(3)]",
         "[88474131, 120, 3.0, true, false]"},
        {"Kernel.tick_count = 10; [4.elapsed_time, 4.elapsed?(5), 4.elapsed?(6), 10.new?, 7.elapsed_time_percent(6)]",
         "[6, true, false, true, 0.5]"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
    // A deprecated method raises with a conversion recipe built from the actual receiver and
    // argument, so the text can be pasted as the replacement.
    EXPECT_EQ(eval("1.gt 2"), "RuntimeError: * ERROR:\nNumeric#gt has been deprecated.\nYou'll want to convert your code:\n\n"
                              "From:\n\n1.gt 2\n\nTo:\n\n1 > 2\n\n");
    EXPECT_NE(eval("1.perc_to_one").find("located at samples/13_easing_functions.\n\n"), std::string::npos);
    EXPECT_EQ(eval("1.pos?"), "true");   // the Integer method wins over the deprecation
    EXPECT_EQ(eval("Numeric.frame_index(hold_for: 2)").rfind(
                  "RuntimeError: * ERROR:\nNumeric::frame_index must be given either ~count~ or ~frame_count~.\n\nExample:\n", 0), 0u);
    // The report is assembled from the call: receiver 1, operator :+, the offending operand :a
    // printed as a, and the caller's own text 'e' at the end.
    EXPECT_EQ(eval("1.__raise_arithmetic_exception__(:a, :+, 'e')"),
              "RuntimeError: * ERROR:\nAttempted to invoke :+ on 1 with the right hand argument of:\n\na\n\n"
              "The object above is not a Numeric.\n\ne\n");
}

// The same seed must give Numeric.rand(1..6) and rand(6) + 1 the same five values, which holds
// only if both draw from one generator at the same pace. Code that reseeds or draws an extra value
// would break that row.
TEST_F(NumericExt, RandomValuesUseTheEngineGenerator)
{
    // An empty range such as 5..1 or 1...1 gives nil instead of raising. The 200 draws from -2..2
    // must reach both ends, so the range is inclusive. On a number, :ratio gives a Float, :int an
    // Integer and :sign may flip the sign: 3.rand(:sign) is 3 or -3, hence abs. An unknown option
    // returns the receiver unchanged.
    const geometry_eval_case cases[] = {
        {"[Numeric.rand(1..1), Numeric.rand(5..1), Numeric.rand(1...1), Numeric.rand(2.0..2.0)]", "[1, nil, nil, 2.0]"},
        {"srand(42); a = 5.times.map { Numeric.rand(1..6) }; srand(42); b = 5.times.map { rand(6) + 1 }; a == b", "true"},
        {"srand(3); 200.times.map { Numeric.rand(-2..2) }.uniq.sort", "[-2, -1, 0, 1, 2]"},
        {"srand(3); 200.times.all? { v = Numeric.rand(-1.0..1.0); v >= -1 && v <= 1 }", "true"},
        {"srand(7); [6.rand.class, 6.rand(:ratio).class, 2.5.rand(:int).class, 3.rand(:sign).abs, 10.randomize(:foo)]",
         "[Integer, Float, Integer, 3, 10]"},
        {"srand(7); 100.times.all? { v = 4.rand(:int, :sign); v >= -4 && v <= 4 && v.is_a?(Integer) }", "true"},
        {"[[].sample, [7].sample]", "[nil, 7]"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
    EXPECT_EQ(eval("Numeric.rand('x')").rfind(
                  "RuntimeError: * ERROR: Numeric::rand does not support the argument type: String.\n** Usage:\n", 0), 0u);
}

// The marker is inferred from the keys present: text means label, path sprite, x3 solid and x2
// line, while an explicit primitive_marker wins. The to_ form leaves its receiver alone and the !
// form changes and returns it. Rect readers compute from x, y, w and h (right is 1 + 3 = 4, top 2
// + 4 = 6), give nil when a part is missing, and yield to a stored key such as :left.
TEST_F(NumericExt, HashConveniences)
{
    // Shifting treats a missing x or y as 0, and anchoring by 0.5 moves a width of 10 back by 5.
    // copy must be deep: appending to the nested array in b leaves a as it was. >> merges into its
    // right operand and returns that same object, while << merges the other way. map_2d skips a
    // nil row.
    const geometry_eval_case cases[] = {
        {"[{ text: 1 }.primitive_marker, { path: 1 }.primitive_marker, { x3: 1 }.primitive_marker, { x2: 1 }.primitive_marker, "
         "{ primitive_marker: :z, text: 1 }.primitive_marker, {}.primitive_marker]", "[:label, :sprite, :solid, :line, :z, nil]"},
        {"h = { x: 1 }; [h.to_solid(r: 2), h]", "[{:x=>1, :primitive_marker=>:solid, :r=>2}, {:x=>1}]"},
        {"h = { x: 1 }; h.sprite!.equal?(h) && h[:primitive_marker]", ":sprite"},
        {"r = { x: 1, y: 2, w: 3, h: 4 }; [r.left, r.right, r.bottom, r.top, { x: 1 }.right, { left: 9, x: 1 }.left]",
         "[1, 4, 2, 6, nil, 9]"},
        {"[{ x: 1, y: 2 }.shift_rect(3, 4), {}.rect_shift_right(2), { x: 0, y: 0, w: 10, h: 4 }.anchor_rect(0.5, 0.5)]",
         "[{:x=>4, :y=>6}, {:x=>2, :y=>0}, {:x=>-5.0, :y=>-2.0, :w=>10, :h=>4}]"},
        {"[{ rect: 1, w: 2 }.rect, { w: 2 }.rect, {}.rect]", "[1, {:w=>2}, nil]"},
        {"a = { l: [1, { m: [2] }] }; b = a.copy; b[:l][1][:m] << 3; a", "{:l=>[1, {:m=>[2]}]}"},
        {"a = { x: 1 }; b = { y: 2 }; [(a >> b).equal?(b), b, { z: 1 }.into({ q: 2 }), ({ a: 1 } << { b: 2 })]",
         "[true, {:y=>2, :x=>1}, {:q=>2, :z=>1}, {:a=>1, :b=>2}]"},
        {"{ a: 1.234, b: 2 }.to_sf", "\"{:a=>1.23, :b=>2}\""},
        {"{ 0 => { 1 => :v }, 2 => nil }.map_2d { |r, c, v| [r, c, v] }", "[[0, 1, :v]]"},
        {"{ a: 1 }.associate(b: 2) { |h| h.keys }", "[:a, :b]"},
        {"Hash.pretty_format({ a: 1, 'b' => :c, d: { e: nil } })",
         "\"{\\n  :a => 1,\\n    \\\"b\\\" => :c,\\n    :d => {\\n          :e => nil\\n        }\\n}\""},
        {"{ x: 0, y: 0, w: 10, h: 10 }.intersect_rect?({ x: 5, y: 5, w: 10, h: 10 })", "true"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

// Hash lookup relies on eql? keys having equal codes, so the rows expecting true are a rule.
// Unequal Hashes may share a code in principle; the rows expecting false pin these particular
// values.
TEST_F(NumericExt, HashCodesIncludeValuesAndAgreeWithEql)
{
    // Pair order must not matter for a Hash, but element order must for an Array inside it. A Hash
    // that contains itself has to finish instead of recursing forever. In the last row, key i *
    // 0.5 puts 10.0 at i = 20 and 99.5 at i = 199, the latter looked up with its keys reversed.
    const geometry_eval_case cases[] = {
        // Hashes that differ only in Float values get different codes.
        {"({ x: 1.5, y: 2.5 }.hash == { x: 3.25, y: 4.5 }.hash)", "false"},
        {"({ x: 1.5, y: 2.5 }.hash == { x: 2.5, y: 1.5 }.hash)", "false"},
        // eql? Hashes get equal codes: order, -0.0, nested values and a subclass that is eql?.
        {"({ x: 1.5, y: 2 }.hash == { y: 2, x: 1.5 }.hash)", "true"},
        {"({ x: -0.0 }.hash == { x: 0.0 }.hash) && { x: -0.0 }.eql?({ x: 0.0 })", "true"},
        {"({ a: [1, 'two', { b: nil }] }.hash == { a: [1, 'two', { b: nil }] }.hash)", "true"},
        {"({ a: [1, 2] }.hash == { a: [2, 1] }.hash)", "false"},
        {"h = { x: 1 }; h[:self] = h; h.hash.is_a?(Integer)", "true"},
        {"({}.hash == {}.hash)", "true"},
        {"{}.respond_to?(:__original_hash__)", "true"},
        // As keys: equal rects find each other, distinct ones stay apart.
        {"k = {}; 200.times { |i| k[{ x: i * 0.5, y: 1.25 }] = i }; [k.size, k[{ x: 10.0, y: 1.25 }], k[{ y: 1.25, x: 99.5 }]]",
         "[200, 20, 199]"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

// reject_nil keeps false, while reject_falsey drops it too. map visits just the elements present
// at the start: the block appends to a, yet the result has two entries. sum of an empty array is
// 0, and reading past the end gives nil.
TEST_F(NumericExt, ArrayAndTime)
{
    // product with a block joins the returned arrays into one flat list and also passes the last
    // element of each side, here 2 and 3. copy is deep through both arrays and Hashes. In
    // to_iso8601, separator replaces the dash, the colon and the T together, so '.' gives
    // 2024.03.05.07.08.09.
    const geometry_eval_case cases[] = {
        {"[1, nil, false, 2].reject_nil", "[1, false, 2]"},
        {"Array.reject_falsey([1, nil, false, 2])", "[1, 2]"},
        {"a = [1, 2]; a.map { |e| a << e if a.size < 5; e * 10 }", "[10, 20]"},
        {"[1, 2, 3].reject(&:odd?)", "[2]"},
        {"[[1] + (2..3), [1, 2].product([3]), [1, 2].product([3]) { |x, y, lx, ly| [x, y, lx, ly] }]",
         "[[1, 2, 3], [[1, 3], [2, 3]], [1, 3, 2, 3, 2, 3, 2, 3]]"},
        {"[[1, 2, 3, 4].to_a_pairs, [[:a, 1]].pairs_to_hash, [1, 2, 3].rest, [1, 2, 3].second, [1, 2].third]",
         "[[[1, 2], [3, 4]], {:a=>1}, [2, 3], 2, nil]"},
        {"[[1, 2, 3].sum, [1, 2].sum { |e| e * 10 }, [].sum, [:a, :b].map_with_index { |e, i| [e, i] }, [1, 2].include_any?(5, 2)]",
         "[6, 30, 0, [[:a, 0], [:b, 1]], true]"},
        {"[[1, 2], [3, 4]].map_2d { |y, x, v| [y, x, v] }", "[[0, 0, 1], [0, 1, 2], [1, 0, 3], [1, 1, 4]]"},
        {"[[1, nil], [3, 4]].filter_map_2d { |x, y, v| v }", "[1, 3, 4]"},
        {"a = [[1], { b: [2] }]; c = a.copy; c[0] << 9; c[1][:b] << 9; a", "[[1], {:b=>[2]}]"},
        {"[{ x: 0, y: 0, w: 5, h: 5 }].any_intersect_rect?({ x: 4, y: 4, w: 5, h: 5 })", "true"},
        {"t = Time.new(2024, 3, 5, 7, 8, 9); [t.to_iso8601, t.to_iso8601(separator: '.'), t.to_iso8601(include_time: false), "
         "t.to_iso8601(include_date: false), t.to_iso8601_date(separator: '/')]",
         "[\"2024-03-05T07:08:09\", \"2024.03.05.07.08.09\", \"2024-03-05\", \"07:08:09\", \"2024/03/05\"]"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
    // + accepts a Range, as the table shows, but an Integer on the right raises a report that
    // names its class and prints its value.
    EXPECT_EQ(eval("[1] + 2").rfind("RuntimeError: * ERROR:\nInteger doesn't look like an Array.\n\n2\n\n"
                                    "Attempted to invoke :+ against something", 0), 0u);
    // With both parts turned off there is nothing to format, so it raises and lists each keyword,
    // defaults included. separator is blank because it was not given.
    EXPECT_EQ(eval("Time.now.to_iso8601(include_date: false, include_time: false)"),
              "RuntimeError: * ERROR: include_date: or include_time: must be true\n** Given keyword argments:\n"
              "- include_date: false\n- include_time: false\n- separator: \n- date_separator: -\n- time_separator: :\n"
              "- date_time_separator: T\n");
}

}  // namespace
