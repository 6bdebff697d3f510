// The interpreter the engine builds, on numbers: a Float prints as the shortest text that reads
// back as the same Float, in Ruby's layout (to_s and inspect, hence logs, error reports and save
// data); format's float conversions are the C library's; Float texts of any length are read
// exactly rounded; a Float keeps every bit of its double through the VM; Integers beyond the
// fixnum range (2**62 up, below -2**62), which word boxing keeps on the heap, compare by value;
// conversions and roundings answer as CRuby does or raise where CRuby's answer is a Bignum; NaN
// equals nothing. The tables of CRuby's answers are in fixtures/numbers (generate.rb).
#include "ruby_oracle_table.h"
#include "runtime_fixture.h"
#include "test_ffi_vm.h"

#include <mruby/array.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

uint64_t bits_of(double d)
{
    uint64_t b;
    memcpy(&b, &d, sizeof b);
    return b;
}

double from_bits(uint64_t b)
{
    double d;
    memcpy(&d, &b, sizeof d);
    return d;
}

// More than 3,000 finite doubles: powers of ten from 1e-300 to 1e300 with both neighbours,
// random bit patterns (every exponent, both signs), game-sized values, subnormals, and the
// edges of the range and of the interpreter's in-word Floats (2**-255, 2**257).
std::vector<double> float_table()
{
    std::vector<double> t;
    for (int e = -300; e <= 300; e++) {
        char text[16];
        snprintf(text, sizeof text, "1e%d", e);
        double d = strtod(text, nullptr);
        t.insert(t.end(), {d, nextafter(d, 0.0), nextafter(d, INFINITY)});
    }
    std::mt19937_64 rng(29);
    while (t.size() < 2803) {
        double d = from_bits(rng());
        if (std::isfinite(d)) t.push_back(d);
    }
    std::uniform_real_distribution<double> coordinate(-2000.0, 2000.0);
    for (int i = 0; i < 200; i++) t.push_back(coordinate(rng));
    for (int i = 0; i < 100; i++) t.push_back(from_bits(rng() & 0x800FFFFFFFFFFFFFull));
    const double edges[] = {0.0, -0.0, 0.1, 0.2, 0.1 + 0.2, 1 / 3.0, 2 / 3.0, 1.5, -2.5, 100.0, 123456789.125,
                            9007199254740993.0, 1e23, DBL_MIN, DBL_MAX, DBL_TRUE_MIN, nextafter(DBL_MIN, 0.0),
                            ldexp(1, -255), -ldexp(1, -255), ldexp(1, 257), -ldexp(1, 257)};
    for (double d : edges) t.insert(t.end(), {d, nextafter(d, -INFINITY), nextafter(d, INFINITY)});
    t.erase(std::remove_if(t.begin(), t.end(), [](double d) { return !std::isfinite(d); }), t.end());
    return t;
}

// The shortest digits that read back as |d| and the decimal exponent of the first digit, from
// the C++ library's shortest round-trip conversion.
void shortest_digits(double d, std::string *digits, int *exponent)
{
    char buf[64];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    std::string s(buf, r.ptr);
    size_t e = s.find('e');
    *digits = s.substr(0, 1) + (e > 1 ? s.substr(2, e - 2) : "");
    *exponent = atoi(s.c_str() + e + 1);
}

// The same read off a Float text in Ruby's layout ("123.45", "0.00012", "1.25e+300").
void text_digits(const std::string &text, std::string *digits, int *exponent)
{
    std::string t = text[0] == '-' ? text.substr(1) : text;
    size_t e = t.find('e');
    std::string mantissa = t.substr(0, e);
    int shift = e == std::string::npos ? 0 : atoi(t.c_str() + e + 1);
    size_t point = mantissa.find('.');
    std::string all = mantissa.substr(0, point) + mantissa.substr(point + 1);
    size_t first = all.find_first_not_of('0');
    if (first == std::string::npos) {
        *digits = "0";
        *exponent = 0;
        return;
    }
    *exponent = (int)point - 1 - (int)first + shift;
    all = all.substr(first);
    all.erase(all.find_last_not_of('0') + 1);
    *digits = all;
}

class InterpreterNumbers : public NativeVm {
protected:
    void install(mrb_state *vm) override
    {
        mrb_load_string(vm, R"RUBY(
# Every way in which two Integers that hold the same number could disagree.
def same_integer_failures pairs
  failures = []
  pairs.each do |a, b|
    big = { a => :a }
    20.times { |i| big[i] = i }
    checks = {
      "==" => a == b, "!=" => !(a != b), "eql?" => a.eql?(b), "equal?" => a.equal?(b),
      "hash" => a.hash == b.hash, "<=>" => (a <=> b) == 0, "<= >=" => a <= b && a >= b,
      "< >" => !(a < b) && !(a > b), "===" => a === b, "case" => (case b when a then true else false end),
      "Hash" => { a => :a }[b] == :a, "big Hash" => big[b] == :a, "include?" => [a].include?(b),
      "index" => [0, a].index(b) == 1, "uniq" => [a, b].uniq.size == 1,
      "between?" => a.between?(b, b), "clamp" => a.clamp(b, b).eql?(b), "dup" => a.dup.eql?(b) && a.clone.eql?(b),
      "-" => (a - b) == 0, "to_s" => a.to_s == b.to_s
    }
    checks.each { |name, ok| failures << "#{a} #{name} #{b}" unless ok }
  end
  failures
end

# Every way in which lo < hi could be missed.
def ordered_integer_failures pairs
  failures = []
  pairs.each do |lo, hi|
    checks = {
      "<" => lo < hi, ">" => hi > lo, "<=>" => (lo <=> hi) == -1 && (hi <=> lo) == 1, "!=" => lo != hi,
      "==" => !(lo == hi), "eql?" => !lo.eql?(hi), "Hash" => { lo => 1 }[hi].nil?, "sort" => [hi, lo].sort == [lo, hi],
      "max" => [lo, hi].max.eql?(hi) && [hi, lo].min.eql?(lo), "clamp" => hi.clamp(lo, lo).eql?(lo)
    }
    checks.each { |name, ok| failures << "#{lo} #{name} #{hi}" unless ok }
  end
  failures
end
)RUBY");
    }

    mrb_value float_value(double d) { return mrb_float_value(mrb, d); }

    std::string text_of(mrb_value v, const char *method)
    {
        mrb_value s = mrb_funcall(mrb, v, method, 0);
        if (mrb->exc || !mrb_string_p(s)) {
            mrb->exc = nullptr;
            return "<raised>";
        }
        return std::string(RSTRING_PTR(s), RSTRING_LEN(s));
    }

    // The Float a Ruby expression answers, as bits; a non-Float answers a marker no double has
    // in these tables (a NaN payload).
    uint64_t ruby_float_bits(const std::string &code)
    {
        int arena = mrb_gc_arena_save(mrb);
        mrb_value v = mrb_load_string(mrb, code.c_str());
        uint64_t bits = 0x7ff8dead0000beefull;
        if (mrb->exc)
            mrb->exc = nullptr;
        else if (mrb_float_p(v))
            bits = bits_of(mrb_float(v));
        mrb_gc_arena_restore(mrb, arena);
        return bits;
    }
};

// The acceptance table: each Float prints (to_s and inspect alike) in one of Ruby's two number
// forms with the fewest digits that read back as it, and reads back bit for bit through the C
// library, String#to_f, Float() and the compiler (a literal).
TEST_F(InterpreterNumbers, FloatsPrintTheShortestTextThatReadsBackBitForBit)
{
    const std::regex number_form("-?(0|[1-9][0-9]*)\\.[0-9]+|-?[1-9]\\.[0-9]+e[-+][0-9]{2,3}");
    std::vector<double> table = float_table();
    ASSERT_GE(table.size(), 3000u);
    int failures = 0;
    for (double d : table) {
        int arena = mrb_gc_arena_save(mrb);
        mrb_value v = float_value(d);
        std::string text = text_of(v, "to_s");
        std::string inspected = text_of(v, "inspect");
        mrb_value str = mrb_str_new_cstr(mrb, text.c_str());
        uint64_t to_f = bits_of(mrb_float(mrb_funcall(mrb, str, "to_f", 0)));
        mrb_value converted = mrb_funcall(mrb, mrb_top_self(mrb), "Float", 1, str);
        uint64_t kernel_float = mrb_float_p(converted) ? bits_of(mrb_float(converted)) : 0;
        mrb_gc_arena_restore(mrb, arena);
        uint64_t literal = ruby_float_bits(text);

        std::string digits, expected_digits;
        int exponent = 0, expected_exponent = 0;
        if (std::regex_match(text, number_form)) text_digits(text, &digits, &exponent);
        shortest_digits(d, &expected_digits, &expected_exponent);
        if (d == 0) expected_exponent = 0;

        bool ok = std::regex_match(text, number_form) && inspected == text && std::signbit(d) == (text[0] == '-') &&
                  bits_of(strtod(text.c_str(), nullptr)) == bits_of(d) && to_f == bits_of(d) &&
                  kernel_float == bits_of(d) && literal == bits_of(d) && digits == expected_digits &&
                  exponent == expected_exponent;
        if (!ok && ++failures <= 10)
            ADD_FAILURE() << std::hexfloat << d << std::defaultfloat << ": to_s \"" << text
                          << "\", inspect \"" << inspected << "\", shortest " << expected_digits << "e" << expected_exponent
                          << ", read back by to_f " << (to_f == bits_of(d)) << ", Float() " << (kernel_float == bits_of(d))
                          << ", literal " << (literal == bits_of(d));
    }
    EXPECT_EQ(failures, 0) << "of " << table.size() << " Floats";
}

// Ruby's layout: plain decimals while at most 15 digits stand before the point (16 when digits
// follow it) and fewer than four zeros follow it; else one digit, the point and a signed
// exponent of at least two digits.
TEST_F(InterpreterNumbers, FloatTextsTakeRubysForms)
{
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {1e28, "1.0e+28"},
        {1e-5, "1.0e-05"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {1e14, "100000000000000.0"},
        {999999999999999.0, "999999999999999.0"},
        {1e15, "1.0e+15"},
        {1000000000000000.5, "1000000000000000.5"},
        {1e16, "1.0e+16"},
        {9007199254740992.0, "9.007199254740992e+15"},
        {ldexp(1, 132), "5.444517870735016e+39"},
        {12345678901234567890.0, "1.2345678901234567e+19"},
        {0.1, "0.1"},
        {1 / 3.0, "0.3333333333333333"},
        {0.1 + 0.2, "0.30000000000000004"},
        {100.0, "100.0"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1e100, "1.0e+100"},
        {-2.5e-300, "-2.5e-300"},
        {DBL_MAX, "1.7976931348623157e+308"},
        {DBL_TRUE_MIN, "5.0e-324"},
        {INFINITY, "Infinity"},
        {-INFINITY, "-Infinity"},
        {NAN, "NaN"},
    };
    for (const auto &c : cases) {
        mrb_value v = float_value(c.value);
        EXPECT_EQ(text_of(v, "to_s"), c.text);
        EXPECT_EQ(text_of(v, "inspect"), c.text);
    }
    // The texts the issue found garbled, through the compiler and the printer.
    EXPECT_EQ(eval("[1e26, 1e28, 1e54, 1e60, 1e64, 1e92]"), "[1.0e+26, 1.0e+28, 1.0e+54, 1.0e+60, 1.0e+64, 1.0e+92]");
    EXPECT_EQ(eval("\"#{1e28} #{[1/3.0]} #{{x: 0.1}}\""), "\"1.0e+28 [0.3333333333333333] {:x=>0.1}\"");
}

// format's float conversions answer exactly what C's printf does, flags, width and precision
// included ("%.17g" % 1e28 was "0.0,6.04*200000001e+27").
TEST_F(InterpreterNumbers, FormatFloatConversionsAreCs)
{
    const char *specs[] = {"%.17g", "%g", "%.3f", "%e", "%+.2E", "%010.3f", "%-12.4e|", "% .5G", "%#.0f", "%.0e", "%25.10f", "%f"};
    std::vector<double> table = float_table();
    int failures = 0, count = 0;
    for (size_t i = 0; i < table.size(); i++) {
        for (const char *spec : specs) {
            // "%.17g" for every value, the other forms for every fifth.
            if (strcmp(spec, "%.17g") != 0 && i % 5 != 0) continue;
            char expected[512];
            snprintf(expected, sizeof expected, spec, table[i]);
            int arena = mrb_gc_arena_save(mrb);
            mrb_value s = mrb_funcall(mrb, mrb_top_self(mrb), "format", 2, mrb_str_new_cstr(mrb, spec), float_value(table[i]));
            std::string got = mrb_string_p(s) ? std::string(RSTRING_PTR(s), RSTRING_LEN(s)) : "<raised>";
            mrb->exc = nullptr;
            mrb_gc_arena_restore(mrb, arena);
            count++;
            if (got != expected && ++failures <= 10)
                ADD_FAILURE() << "format(\"" << spec << "\", " << std::hexfloat << table[i] << "): \"" << got << "\", C: \"" << expected << "\"";
        }
    }
    EXPECT_EQ(failures, 0) << "of " << count << " conversions";
    EXPECT_EQ(eval("'%.17g' % 1e28"), "\"9.9999999999999996e+27\"");
    // Not finite: Ruby's own words, as before.
    EXPECT_EQ(eval("['%f' % (1/0.0), '%+.1f' % (-1/0.0), '%5.1f' % (0/0.0)]"), "[\"Inf\", \"-Inf\", \"  NaN\"]");
}

// Float texts of any length read as the nearest double, wherever the interpreter reads them
// (String#to_f, Float(), a literal); the scan still reads only Ruby's decimal forms.
TEST_F(InterpreterNumbers, FloatTextsReadExactlyRounded)
{
    std::mt19937_64 rng(2029);
    int failures = 0, count = 0;
    for (int i = 0; i < 1000; i++) {
        double d = from_bits(rng());
        if (!std::isfinite(d)) continue;
        for (const char *spec : {"%.17g", "%.16g", "%.25e", "%.40f"}) {
            if (strcmp(spec, "%.40f") == 0 && std::fabs(d) > 1e20) continue;  // fixed form only for modest sizes
            char text[512];
            snprintf(text, sizeof text, spec, d);
            uint64_t expected = bits_of(strtod(text, nullptr));
            std::string quoted = std::string("\"") + text + "\"";
            // As a literal, a text without a point or an exponent would be an Integer.
            std::string literal = strpbrk(text, ".e") ? text : std::string(text) + ".0";
            count++;
            bool ok = ruby_float_bits(quoted + ".to_f") == expected && ruby_float_bits("Float(" + quoted + ")") == expected &&
                      ruby_float_bits(literal) == expected;
            if (!ok && ++failures <= 10) ADD_FAILURE() << text << " read as another double";
        }
    }
    EXPECT_EQ(failures, 0) << "of " << count << " texts";

    const struct {
        const char *code;
        double value;
    } forms[] = {
        {"'0x1A'.to_f", 0.0},     {"'inf'.to_f", 0.0},        {"'nan'.to_f", 0.0},   {"'1e5x'.to_f", 1e5},
        {"'  2.5'.to_f", 2.5},    {"'1_000.5'.to_f", 1000.5}, {"'.5'.to_f", 0.5},    {"'1e'.to_f", 1.0},
        {"'-'.to_f", 0.0},        {"'2.5e-3 m'.to_f", 2.5e-3}, {"5e-324", 5e-324},   {"Float('1e400')", INFINITY},
        {"0.1 + 0.2", 0.1 + 0.2}, {"Float('1e23')", 1e23},
    };
    for (const auto &f : forms) EXPECT_EQ(ruby_float_bits(f.code), bits_of(f.value)) << f.code;
}

// A Float keeps every bit of its double: in the word for magnitudes 2**-255 up to 2**257 and
// zeros, on the heap for the rest (infinities, NaN, tinier and huger values).
TEST_F(InterpreterNumbers, FloatsKeepEveryBitThroughTheInterpreter)
{
    std::vector<double> table = float_table();
    table.insert(table.end(), {INFINITY, -INFINITY, from_bits(0x7ff8000000000123ull), from_bits(0xfff0000000000001ull)});
    int failures = 0;
    for (double d : table) {
        int arena = mrb_gc_arena_save(mrb);
        mrb_value v = float_value(d);
        bool ok = mrb_float_p(v) && mrb_type(v) == MRB_TT_FLOAT && bits_of(mrb_float(v)) == bits_of(d) &&
                  mrb_obj_class(mrb, v) == mrb->float_class;
        mrb_gc_arena_restore(mrb, arena);
        if (!ok && ++failures <= 10) ADD_FAILURE() << std::hexfloat << d << " changed in the interpreter";
    }
    EXPECT_EQ(failures, 0) << "of " << table.size() << " Floats";

    // The VM's own arithmetic keeps the bits too (the results are made in the VM).
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> any(-1e6, 1e6);
    for (int i = 0; i < 200; i++) {
        double a = any(rng), b = any(rng);
        char code[160];
        snprintf(code, sizeof code, "a = %.17g; b = %.17g; [a / b, a * b, a + b, a - b]", a, b);
        mrb_value r = mrb_load_string(mrb, code);
        ASSERT_TRUE(mrb_array_p(r)) << code;
        const double expected[] = {a / b, a * b, a + b, a - b};
        for (int k = 0; k < 4; k++) EXPECT_EQ(bits_of(mrb_float(RARRAY_PTR(r)[k])), bits_of(expected[k])) << code << " [" << k << "]";
    }
    EXPECT_EQ(eval("[0.1 + 0.2, 1/3.0 * 3, (0.1 + 0.2).to_s.to_f == 0.1 + 0.2]"), "[0.30000000000000004, 1.0, true]");
}

// Floats kept on the heap behave as every other Float: equal values are equal, eql?, equal?
// and hash alike, find each other as Hash keys, copy as themselves and survive collections.
TEST_F(InterpreterNumbers, FloatsOnTheHeapBehaveAsFloats)
{
    EXPECT_EQ(eval(R"(
      heap = [2.0 ** 300 * 4, -(2.0 ** -255), 5e-324 * 3, 1/0.0, -1/0.0, 2.0 ** 300]
      again = [2.0 ** 302, -(0.5 ** 255), 1.5e-323, 1/0.0, -1/0.0, 2.0 ** 299 * 2]
      big = {}
      heap.each_with_index { |f, i| big[f] = i }
      20.times { |i| big[i + 0.5] = i }
      heap.each_index.map do |i|
        a, b = heap[i], again[i]
        [a.class == Float, a.frozen?, a == b, a.eql?(b), a.equal?(b), a.hash == b.hash, big[b] == i,
         a.dup.equal?(a), [a].include?(b), (a <=> b) == 0].all?
      end
    )"),
              "[true, true, true, true, true, true]");
    EXPECT_EQ(eval("n = 0/0.0; [n.nan?, n.to_s, n.class, [n].pack('E').size]"), "[true, \"NaN\", Float, 8]");
    // Both zeros are equal, eql? and one Hash key, in small and large Hashes alike.
    EXPECT_EQ(eval("big = {0.0 => :zero}; 20.times { |i| big[i + 0.5] = i }; "
                   "[0.0 == -0.0, 0.0.eql?(-0.0), 0.0.hash == -0.0.hash, {0.0 => :zero}[-0.0], big[-0.0], (-0.0).to_s]"),
              "[true, true, true, :zero, :zero, \"-0.0\"]");
    // Thousands of heap Floats through full and incremental collections keep their values.
    EXPECT_EQ(eval(R"(
      list = (1..3000).map { |i| 1e300 * i }
      3.times { GC.start; (1..2000).map { |i| [i, 2.0 ** (300 + i % 700)] } }
      list.each_with_index.all? { |f, i| f == 1e300 * (i + 1) && f.to_s.to_f == f }
    )"),
              "true");
}

// Integers around the edges of the fixnum range (2**62 - 1 is the last in the word) and of the
// 64-bit range, each made in different ways, compare by value everywhere Ruby compares them.
TEST_F(InterpreterNumbers, IntegersBeyondTheFixnumRangeCompareByValue)
{
    EXPECT_EQ(eval("4611686018427387904 == 4611686018427387903 + 1"), "true");
    std::string values = "[2**62 - 2, 2**62 - 1, 2**62, 2**62 + 1, 2**62 + 2, 9223372036854775806, 9223372036854775807, "
                         "-(2**62) + 1, -(2**62), -(2**62) - 1, -(2**62) - 2, -(2**62) - (2**62) + 1, -(2**62) - (2**62)]";
    EXPECT_EQ(eval("vs = " + values + "\n"
                   "pairs = vs.flat_map { |v| [[v, v.to_s.to_i], [v, [v].pack('q').unpack('q')[0]],\n"
                   "                           [v, v > 0 ? (v - 1) + 1 : (v + 1) - 1], [v, Integer(v.to_s)]] }\n"
                   "same_integer_failures(pairs)"),
              "[]");
    EXPECT_EQ(eval("vs = " + values + ".sort\n"
                   "ordered_integer_failures(vs.each_cons(2).to_a + [[vs.first, vs.last], [2**62 - 1, 2**62 + 1]])"),
              "[]");
    // The literal of a JSON id past 2**62 finds its entry; a heap Integer copies as itself.
    EXPECT_EQ(eval("ids = {9007199254740993 * 1000 => :a}; key = '9007199254740993000'.to_i; "
                   "[ids[key], ids.key?(key), (2**62).dup, (2**62 + 5).clone, (2**62).equal?(2**61 * 2)]"),
              "[:a, true, 4611686018427387904, 4611686018427387909, true]");
}

// Against CRuby 3.1 on Floats at and past 2**63, every way they become Integers: a result
// beyond the Integer range raises RangeError (CRuby answers a Bignum, which the interpreter
// does not have) and NaN and the infinities FloatDomainError, where the C cast wrapped to
// -2**63 (1e19.to_i was -9223372036854775808); rounding to tens, hundreds... is exact.
TEST_F(InterpreterNumbers, FloatToIntegerPast2To63RaisesInsteadOfWrapping)
{
    const ffi_eval_case cases[] = {
        {"1e19.to_i", "RangeError: number (1.0e+19) too big for integer"},
        {"-1e19.to_i", "RangeError: number (-1.0e+19) too big for integer"},
        {"[1e19.floor, 1e20.ceil, 1e20.truncate, 1e20.round, 1.0e30.floor(-1)].size", "RangeError: number (1.0e+19) too big for integer"},
        {"[1e20.ceil(0), 1e20.round(-3)].size", "RangeError: number (1.0e+20) too big for integer"},
        {"Float::NAN.to_i", "FloatDomainError: NaN"},
        {"(-Float::INFINITY).floor(-2)", "FloatDomainError: -Infinity"},
        {"[-9223372036854775808.0.to_i, 9.3e18.floor(-18), 1e30.round(-31), 9.22337203685471e18.floor(-1), (-7.5).div(1)]",
         "[-9223372036854775808, 9000000000000000000, 0, 9223372036854710270, -8]"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
    expect_oracle_table(mrb, "float_to_integer.txt", 6000);
}

// Float#floor, #ceil and #round with digits answer the value shown: a Float that already has
// that many decimals answers itself (0.29.floor(2) was 0.28), others are cut there, as CRuby
// does; where CRuby 3.1 moves such a value itself (its #ceil) the table keeps the value shown.
TEST_F(InterpreterNumbers, FloatRoundingWithDigitsKeepsTheValueShown)
{
    EXPECT_EQ(eval("[0.29.floor(2), 4.35.floor(2), -655.33.floor(2), 1.001.floor(3), 1e80.ceil(1) == 1e80, "
                   "0.1.ceil(1), -262.03.ceil(2), 2.675.round(2), 1.23456.floor(3), 1.23456.ceil(3), -1e-5.round(2)]"),
              "[0.29, 4.35, -655.33, 1.001, true, 0.1, -262.03, 2.68, 1.234, 1.235, 0.0]");
    expect_oracle_table(mrb, "float_digits.txt", 12000);
}

// Integer#round, #floor, #ceil and #truncate round to tens, hundreds... with negative digits
// (they answered the receiver whatever the digits).
TEST_F(InterpreterNumbers, IntegerRoundingWithNegativeDigits)
{
    EXPECT_EQ(eval("[1234.round(-2), 1250.round(-2), -1250.round(-2), 1234.floor(-2), 1234.ceil(-2), -1234.floor(-2), "
                   "-1299.truncate(-2), 1234.round(2), 5.floor]"),
              "[1200, 1300, -1300, 1200, 1300, -1300, -1200, 1234, 5]");
    EXPECT_EQ(eval("9223372036854775807.round(-1)"), "RangeError: integer overflow in round");
    expect_oracle_table(mrb, "integer_digits.txt", 10000);
}

// The smallest Integer, -2**63, prints in every base and reads back through Integer() and to_i.
TEST_F(InterpreterNumbers, TheSmallestIntegerSurvivesText)
{
    EXPECT_EQ(eval("[(-9223372036854775807-1).to_s(2).size, Integer('-9223372036854775808'), Integer('-0b1' + '0' * 63)]"),
              "[65, -9223372036854775808, -9223372036854775808]");
    EXPECT_EQ(eval("Integer('-9223372036854775809')"), "RangeError: string (-9223372036854775809) too big for integer");
    expect_oracle_table(mrb, "integer_text.txt", 2000);
}

// Float texts of 80 characters and more read exactly (they overflowed an 80-byte buffer:
// Infinity, or the exponent cut off); the expected values are exact, as CRuby's own reader
// misses some long texts too.
TEST_F(InterpreterNumbers, LongFloatTextsReadExactly)
{
    EXPECT_EQ(eval("[('1' + '0' * 79).to_f, ('0.' + '0' * 77 + '5').to_f, ('1.' + '0' * 80 + 'e5').to_f, "
                   "Float('1' + '0' * 400), Float('1_' + '000_' * 100 + '0')]"),
              "[1.0e+79, 5.0e-78, 100000.0, Infinity, 1.0e+301]");
    expect_oracle_table(mrb, "float_read.txt", 300);
}

// NaN equals nothing, not even itself (the usual x != x test), and has no order; Arrays and
// Hashes still find a NaN by identity, as CRuby's do.
TEST_F(InterpreterNumbers, NanNeverEqualsItself)
{
    EXPECT_EQ(eval("z = 0.0; n = Float::NAN; [n == n, n != n, (z / z) == (z / z), (z / z) <=> 1.0, n <= 1, [n].include?(n)]"),
              "[false, true, false, nil, false, true]");
    expect_oracle_table(mrb, "nan.txt", 50);
}

// Float#to_s against CRuby: the exponent form once 16 digits stand before the point (1e15 is
// "1.0e+15"), and the shortest digits at every power of two.
TEST_F(InterpreterNumbers, FloatTextsMatchCRuby)
{
    expect_oracle_table(mrb, "float_text.txt", 5000);
}

// The FAQ answers what 0.1 + 0.2 prints: the interpreter's own answer.
TEST_F(InterpreterNumbers, TheFaqShowsWhatZeroPointOnePlusZeroPointTwoPrints)
{
    std::string faq = test_read_file(LOOM_SOURCE_DIR "/docs/misc/faq.md");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(faq, m, std::regex("Why does 0\\.1 \\+ 0\\.2 print ([0-9.]+)\\?"))) << "the FAQ entry is gone";
    EXPECT_EQ(m[1].str(), eval("0.1 + 0.2"));
}

// Save data goes through inspect and the engine's literal reader: Floats and Integers past
// 2**62 come back as the same values, bit for bit.
class InterpreterNumbersSaveData : public RuntimeFixture {};

TEST_F(InterpreterNumbersSaveData, StateFloatsAndLargeIntegersReadBackUnchanged)
{
    boot("def tick args\nend\n");
    steps(2);
    eval(R"(
      s = $args.state
      s.floats = [0.1, 1/3.0, 0.1 + 0.2, 1e28, 1e-5, 5e-324, -0.0, 1e300 * 10, 2.0 ** -300, 1234.5678e-200,
                  -7.25, 16.0 / 3, 1e16, 9007199254740993.0]
      s.ints = [2**62, 2**62 + 1, 9223372036854775807, -(2**62) - (2**62), -(2**62) - 1]
      s.player = s.new_entity(:player, x: 640.0 / 3, y: 1e-7 / 3, speed: 2**62 + 7)
    )");
    eval("$text = $loom.serialize_state($args.state)");
    EXPECT_NE(eval("$text").find("1.0e+28"), std::string::npos) << eval("$text");
    EXPECT_EQ(eval(R"(
      l = $loom.deserialize_state($text)
      s = $args.state
      same = ->(a, b) { a.class == b.class && [a].pack(a.is_a?(Float) ? 'E' : 'q') == [b].pack(b.is_a?(Float) ? 'E' : 'q') }
      pairs = s.floats.zip(l.floats) + s.ints.zip(l.ints) + [:x, :y, :speed].map { |k| [s.player.send(k), l.player.send(k)] }
      pairs.reject { |a, b| same.(a, b) }
    )"),
              "[]");
}

// The runtime's own Integer#round (Numeric extensions) answers self for digits of 0 or more
// and leaves negative digits to the interpreter; it answered self for those too.
class InterpreterNumbersInTheRuntime : public RuntimeFixture {};

TEST_F(InterpreterNumbersInTheRuntime, IntegerRoundingWithNegativeDigits)
{
    boot("def tick args\nend\n");
    steps(1);
    EXPECT_EQ(eval("[1234.round(-2), 1250.round(-2), -1250.round(-2), 1234.floor(-2), 1234.ceil(-2), 1234.round, "
                   "1234.round(2), 5.round(half: :even), 12.5.round(-1), 7.idiv(2)]"),
              "[1200, 1300, -1300, 1200, 1300, 1234, 1234, 5, 10, 3]");
    EXPECT_EQ(eval("1250.round(-2, half: :even)").rfind("ArgumentError", 0), 0u) << "an unsupported mode is refused, not ignored";
}

}  // namespace
