// The engine's Mersenne Twister behind rand, srand, Random and Array#shuffle.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_geometry_vm.h"

namespace {

// MT19937 written out from the published algorithm (Matsumoto and Nishimura, 1998), kept
// separate from the engine's code so the two can disagree.
struct reference_mt {
    uint32_t mt[624];
    // Index of the next unread word; 624 means the block is used up.
    int mti;
    explicit reference_mt(uint32_t s)
    {
        // Seeding leaves mti at 624, so the first call to next regenerates the block before it
        // reads a word.
        mt[0] = s;
        for (mti = 1; mti < 624; mti++) mt[mti] = 1812433253u * (mt[mti - 1] ^ (mt[mti - 1] >> 30)) + (uint32_t)mti;
    }
    // Regenerates all 624 words when the block is used up, then returns the next one after mixing
    // its bits.
    uint32_t next()
    {
        static const uint32_t mag01[2] = {0x0u, 0x9908b0dfu};
        uint32_t y;
        if (mti >= 624) {
            int kk;
            // The first 227 words combine with words 397 places ahead, which still hold the old
            // block.
            for (kk = 0; kk < 624 - 397; kk++) {
                y = (mt[kk] & 0x80000000u) | (mt[kk + 1] & 0x7fffffffu);
                mt[kk] = mt[kk + 397] ^ (y >> 1) ^ mag01[y & 0x1u];
            }
            // From 227 on the partner index wraps: word 227 uses word 0, which is already new. The
            // update is in place, so this order matters.
            for (; kk < 623; kk++) {
                y = (mt[kk] & 0x80000000u) | (mt[kk + 1] & 0x7fffffffu);
                mt[kk] = mt[kk + (397 - 624)] ^ (y >> 1) ^ mag01[y & 0x1u];
            }
            // The last word takes its low bits from word 0 of the new block.
            y = (mt[623] & 0x80000000u) | (mt[0] & 0x7fffffffu);
            mt[623] = mt[396] ^ (y >> 1) ^ mag01[y & 0x1u];
            mti = 0;
        }
        y = mt[mti++];
        // The mixing works on a copy; the stored word must stay as it is for the next
        // regeneration.
        y ^= (y >> 11);
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= (y >> 18);
        return y;
    }
};

class Random : public GeometryVmTest {};

// Writes the reduced outputs in the form of an inspected Ruby array. The modulo is 64 bits wide
// because 2**32 does not fit in 32.
static std::string reference_list(uint32_t seed, int count, uint64_t modulo)
{
    reference_mt ref(seed);
    std::string out = "[";
    for (int i = 0; i < count; i++) {
        if (i) out += ", ";
        out += std::to_string((uint64_t)ref.next() % modulo);
    }
    return out + "]";
}

TEST_F(Random, SequenceAfterSrandMatchesTheReference)
{
    // rand(2**32) answers the raw outputs; 1,500 of them cross two regenerations of the state.
    EXPECT_EQ(eval("srand(42); Array.new(1500) { rand(2**32) }"), reference_list(42, 1500, 1ull << 32));
    EXPECT_EQ(eval("srand(42); Array.new(5) { rand(6) }"), "[0, 5, 4, 4, 0]");
    // Only the low 32 bits of the seed reach the generator, so 2**32 + 7 gives the sequence of
    // seed 7.
    EXPECT_EQ(eval("srand(2**32 + 7); Array.new(20) { rand(1000) }"), reference_list(7, 20, 1000));
    // A never-seeded generator starts from the standard default seed 5489.
    reference_mt dflt(5489);
    EXPECT_EQ(eval("Random.allocate.rand(2**32)"), std::to_string(dflt.next()));
    // The Float form divides by 2**32 - 1.
    reference_mt ref(42);
    double expected = ref.next() * (1.0 / 4294967295.0);
    std::string f = eval("srand(42); rand");
    // The value has passed through printed text, so it is compared with a small tolerance.
    EXPECT_NEAR(std::stod(f), expected, 1e-12) << f;
}

TEST_F(Random, ArgumentConversion)
{
    // srand answers the previous seed, so a second call reveals what the first one stored. Limits
    // are truncated and lose their sign: 6.9 and -6 both act as 6, while 0.5 becomes 0 and selects
    // the Float form. The smallest integer has no positive counterpart and is stored as the
    // largest.
    const geometry_eval_case cases[] = {
        {"srand(42); a = Array.new(5) { rand(-6) }; srand(42); a == Array.new(5) { rand(6) }", "true"},
        {"srand(42); a = Array.new(5) { rand(6.9) }; srand(42); a == Array.new(5) { rand(6) }", "true"},
        {"[rand(0).class, rand.class, rand(0.5).class, rand(nil).class]", "[Float, Float, Float, Float]"},
        {"Array.new(50) { rand(1) }.uniq", "[0]"},
        {"Array.new(200) { rand }.all? { |f| f >= 0.0 && f <= 1.0 }", "true"},
        {"rand(1..6)", "TypeError: can't convert Range to Integer"},
        {"srand('x')", "TypeError: can't convert String to Integer"},
        {"Random.new(:a)", "TypeError: can't convert Symbol to Integer"},
        {"rand(Float::NAN)", "FloatDomainError: NaN"},
        {"srand(-Float::INFINITY)", "FloatDomainError: -Infinity"},
        // Floats beyond the integer range saturate instead of overflowing.
        {"r = rand(1e30); r.is_a?(Integer) && r >= 0 && r < 2**32", "true"},
        {"srand(-1e30); srand(1)", "9223372036854775807"},
        {"srand(-9223372036854775807 - 1); srand(1)", "9223372036854775807"},
        {"srand(5); srand(7)", "5"},
        {"srand(-5); srand(7)", "5"},
        {"srand(3.9); srand(1)", "3"},
        {"srand(nil); s = srand(1); s.is_a?(Integer) && s > 1_000_000", "true"},
    };
    // The first srand answers the clock-derived seed of Random::DEFAULT.
    std::string first = eval("srand(1)");
    // Read before the table runs, because the srand calls there replace the clock-derived seed.
    EXPECT_GT(std::stoll(first), 1000000000LL) << first;
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

TEST_F(Random, GeneratorsAreIndependent)
{
    // Interleaved draws from the global generator must not shift an instance's sequence. A dup
    // does not carry the state over: 3499211612 is the first output for the default seed 5489, not
    // for 42.
    const geometry_eval_case cases[] = {
        {"srand(42); k = Array.new(10) { rand(6) }; r = Random.new(42); Array.new(10) { r.rand(6) } == k", "true"},
        {"r = Random.new(42); srand(42); a = []; 5.times { a << r.rand(100); rand(100); rand(100) }; "
         "b = Random.new(42); a == Array.new(5) { b.rand(100) }", "true"},
        {"r = Random.new(9); r.srand(11)", "9"},
        {"Random.rand(6).class", "Integer"},
        {"Random.srand(3); Random.srand(4)", "3"},
        {"Random::DEFAULT.class", "Random"},
        {"Random.new(1).respond_to?(:bytes)", "false"},      // the stock class is gone
        // A Random without a state (allocate, dup) draws from a fresh generator, never from nothing.
        {"Random.allocate.srand(5)", "0"},
        {"r = Random.new(42).dup; r.rand(2**32)", "3499211612"},
        {"r = Random.allocate; [r.rand(10).class, r.rand.class]", "[Integer, Float]"},
        {"[1, 2, 3].shuffle(Random.allocate).sort", "[1, 2, 3]"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

TEST_F(Random, ShuffleIsFisherYatesFromTheEnd)
{
    // The expected order comes from the reference generator.
    reference_mt ref(42);
    std::vector<int> a;
    for (int i = 0; i < 20; i++) a.push_back(i);
    // With i = 20 the draw picks j from 0 to 19 and swaps it with slot 19. The loop stops at i =
    // 1, so 20 elements use 19 draws.
    for (size_t i = a.size(); i > 1;) {
        size_t j = ref.next() % i;
        i--;
        std::swap(a[i], a[j]);
    }
    std::string expected = "[";
    for (size_t i = 0; i < a.size(); i++) expected += (i ? ", " : "") + std::to_string(a[i]);
    expected += "]";
    EXPECT_EQ(eval("srand(42); (0...20).to_a.shuffle!"), expected);
    // With its own generator of the same seed, shuffle gives the same order and leaves the
    // receiver unchanged.
    EXPECT_EQ(eval("a = (0...20).to_a; r = a.shuffle(Random.new(42)); [r == " + expected + ", a == (0...20).to_a]"),
              "[true, true]");
    const geometry_eval_case cases[] = {
        {"a = []; a.shuffle!.equal?(a)", "true"},
        // An empty or one-element shuffle draws nothing.
        {"srand(42); [].shuffle!; [7].shuffle!; x = rand(2**32); srand(42); x == rand(2**32)", "true"},
        {"[1, 2, 3].shuffle(Random.new(1)).sort", "[1, 2, 3]"},
        {"[].sample", "nil"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
    EXPECT_EQ(eval("[1, 2].freeze.shuffle!").rfind("FrozenError: can't modify frozen Array", 0), 0u);
    EXPECT_EQ(eval("[1, 2].shuffle(5)").rfind("TypeError: wrong argument type Integer", 0), 0u);
    EXPECT_EQ(eval("[1, 2].shuffle(Object.new)").rfind("TypeError: wrong argument type Object", 0), 0u);
}

TEST(RandomState, NeverSeededStateUsesTheDefaultSeed)
{
    random_mt_state state;
    // Only the index is set, so the generator has to fill the state words itself before using
    // them.
    state.next_index = RANDOM_MT_UNSEEDED;
    reference_mt ref(5489);
    // 1,300 draws reach into a third block of 624, so regeneration is compared as well as seeding.
    for (int i = 0; i < 1300; i++) ASSERT_EQ(random_genrand_int32(&state), ref.next()) << i;
    EXPECT_EQ(random_double_to_int64(1e300), INT64_MAX);
    EXPECT_EQ(random_double_to_int64(-1e300), INT64_MIN);
    // Conversion truncates toward zero; rounding down would give -3.
    EXPECT_EQ(random_double_to_int64(-2.9), -2);
}

}  // namespace
