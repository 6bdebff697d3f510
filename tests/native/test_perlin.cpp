// Perlin noise natives of Loom::Geometry, checked against stb_perlin's own functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stb/stb_perlin.h>

#include "test_geometry_vm.h"

namespace {

// Compares noise computed through the Ruby module with direct calls to stb_perlin using the
// equivalent C arguments. Snippets reach the module as G, which SetUp defines when it opens the
// VM. Expected values come from the library itself, so the tests check argument conversion,
// defaults and range checks rather than the noise algorithm. Most results pass through number() as
// decimal text; error reports and classes are compared as strings.
class Perlin : public GeometryVmTest {
protected:
    void SetUp() override
    {
        open_vm("G = Loom::Geometry");
    }
    // Reads the number at the start of the inspect text; strtod gives 0.0 for text that doesn't
    // begin with one.
    double number(const std::string &code) { return std::strtod(eval(code).c_str(), nullptr); }
};

// A nil coordinate counts as 0. In the fractal variants, nil or a non-number falls back to
// lacunarity 2, gain 0.5, offset 1 and 6 octaves.
TEST_F(Perlin, NoiseValuesMatchTheLibrary)
{
    struct noise_case {
        const char *code;
        float expected;
    };
    // Fractions in integer arguments are cut off: a wrap of 2.7 acts as 2 and 3.9 octaves as 3.
    // Zero, negative or 0.9 octaves leave nothing to add up, so the result is 0. Only the low
    // eight bits of a seed count, so 257 matches seed 1.
    const noise_case cases[] = {
        {"G.perlin_noise(0.3, -0.7, 0.25, 0, 0, 0)", stb_perlin_noise3(0.3f, -0.7f, 0.25f, 0, 0, 0)},
        {"G.perlin_noise(1, -1, 0, 0, 0, 0)", stb_perlin_noise3(1, -1, 0, 0, 0, 0)},
        {"G.perlin_noise(nil, nil, nil, nil, nil, nil)", stb_perlin_noise3(0, 0, 0, 0, 0, 0)},
        {"G.perlin_noise_seed(0.3, 0.1, 0.5, 0, 0, 0, 7)", stb_perlin_noise3_seed(0.3f, 0.1f, 0.5f, 0, 0, 0, 7)},
        {"G.perlin_noise_seed(0.3, 0.1, 0.5, 4, 4, 4, 257)", stb_perlin_noise3_seed(0.3f, 0.1f, 0.5f, 4, 4, 4, 1)},
        {"G.perlin_noise(0.9, 0.9, 0.9, 2.7, 2.7, 2.7)", stb_perlin_noise3(0.9f, 0.9f, 0.9f, 2, 2, 2)},
        {"G.perlin_ridge_noise(0.3, 0.4, 0.5, 2, 0.5, 1, 6)", stb_perlin_ridge_noise3(0.3f, 0.4f, 0.5f, 2, 0.5f, 1, 6)},
        {"G.perlin_ridge_noise(0.3, 0.4, 0.5, nil, nil, nil, nil)", stb_perlin_ridge_noise3(0.3f, 0.4f, 0.5f, 2, 0.5f, 1, 6)},
        {"G.perlin_ridge_noise(-0.2, 0.8, 0.1, 2.5, 0.4, 0.9, 4)", stb_perlin_ridge_noise3(-0.2f, 0.8f, 0.1f, 2.5f, 0.4f, 0.9f, 4)},
        {"G.perlin_fbm_noise(0.3, 0.4, 0.5, 2, 0.5, 6)", stb_perlin_fbm_noise3(0.3f, 0.4f, 0.5f, 2, 0.5f, 6)},
        {"G.perlin_fbm_noise(0.3, 0.4, 0.5, :x, 'y', nil)", stb_perlin_fbm_noise3(0.3f, 0.4f, 0.5f, 2, 0.5f, 6)},
        {"G.perlin_turbulence_noise(0.3, -0.4, 0.5, 2, 0.5, 6)", stb_perlin_turbulence_noise3(0.3f, -0.4f, 0.5f, 2, 0.5f, 6)},
        {"G.perlin_turbulence_noise(0.3, -0.4, 0.5, 3, 0.25, 3.9)", stb_perlin_turbulence_noise3(0.3f, -0.4f, 0.5f, 3, 0.25f, 3)},
        {"G.perlin_fbm_noise(0.3, 0.4, 0.5, 2, 0.5, 0)", 0.0f},
        {"G.perlin_fbm_noise(0.3, 0.4, 0.5, 2, 0.5, -3)", 0.0f},
        {"G.perlin_fbm_noise(0.3, 0.4, 0.5, 2, 0.5, 0.9)", 0.0f},
        {"G.perlin_ridge_noise(0.3, 0.4, 0.5, 2, 0.5, 1, 0)", 0.0f},
    };
    for (const auto &c : cases) EXPECT_NEAR(number(c.code), c.expected, 1e-6) << c.code;
    EXPECT_EQ(eval("G.perlin_noise_seed(0.3, 0.2, 0.1, 0, 0, 0, 0) == G.perlin_noise(0.3, 0.2, 0.1, 0, 0, 0)"), "true");
    EXPECT_EQ(eval("G.perlin_noise(0.3, 0.2, 0.1, 0, 0, 0).class"), "Float");
    // The functions also work as instance methods on an object that extends the module.
    EXPECT_EQ(eval("Object.new.extend(G).perlin_noise(0.3, 0.2, 0.1, 0, 0, 0) == G.perlin_noise(0.3, 0.2, 0.1, 0, 0, 0)"), "true");
}

TEST_F(Perlin, CoordinatesOutsideTheUnitRangeRaise)
{
    // One coordinate just over the limit is enough, and the report still prints all three with six
    // decimals.
    EXPECT_EQ(eval("G.perlin_noise(1.0001, 0, 0, 0, 0, 0)"),
              "ArgumentError: * ERROR: ~Geometry::perlin_noise~\n~perlin_noise~ expects x, y, and z to be between "
              "-1 and 1 (inclusive).\n** x: 1.000100\n** y: 0.000000\n** z: 0.000000\n** NOTE:\n");
    // The seeded variant reports itself under the name perlin_noise.
    EXPECT_EQ(eval("G.perlin_noise_seed(0, -2, 0, 0, 0, 0, 1)").rfind("ArgumentError: * ERROR: ~Geometry::perlin_noise~\n", 0), 0u);
    EXPECT_EQ(eval("G.perlin_ridge_noise(0, 0, 1.5, nil, nil, nil, nil)").rfind("ArgumentError: * ERROR: ~Geometry::perlin_ridge_noise~\n~perlin_ridge_noise~", 0), 0u);
    EXPECT_EQ(eval("G.perlin_fbm_noise(-1.5, 0, 0, nil, nil, nil)").rfind("ArgumentError: * ERROR: ~Geometry::perlin_fbm_noise~\n", 0), 0u);
    EXPECT_EQ(eval("G.perlin_turbulence_noise(0, 9, 0, nil, nil, nil)").rfind("ArgumentError: * ERROR: ~Geometry::perlin_turbulence_noise~\n", 0), 0u);
    EXPECT_EQ(eval("G.perlin_noise(0, 0, 0, 0, 0)").rfind("ArgumentError", 0), 0u);
    // A NaN coordinate passes the range test.
    EXPECT_EQ(eval("G.perlin_noise(Float::NAN, 0, 0, 0, 0, 0).nan?"), "true");
}

// Oversized integers saturate: 1e20 and 2**40 become INT32_MAX, -1e20 and -1e30 INT32_MIN. The
// library subtracts 1 from a wrap before masking it, which would overflow for INT32_MIN, so the
// expected call passes the low eight bits: 255, 0, 255 and seed 0.
TEST_F(Perlin, ExtremeArgumentsStayDefined)
{
    // Huge wraps, seeds, frequencies and octave counts convert without overflow; far-off sample
    // points give the noise of the equivalent point near the origin.
    EXPECT_NEAR(number("G.perlin_noise_seed(0.5, 0.25, 0.75, 1e20, -1e20, 2**40, -1e30)"),
                stb_perlin_noise3_seed(0.5f, 0.25f, 0.75f, INT32_MAX & 255, INT32_MIN & 255, INT32_MAX & 255, 0), 1e-6);
    EXPECT_EQ(eval("G.perlin_fbm_noise(0.5, 0.25, 0.75, 1e30, 0.5, 8).class"), "Float");
    // The fifth octave samples at 1000 to the fourth power, 1e12 times the input, far beyond the
    // int range.
    EXPECT_EQ(eval("G.perlin_ridge_noise(0.5, 0.25, 0.75, 1000, 0.5, 1, 5).finite?"), "true");
    // A gain of 0 silences the second octave, whose points are scaled by 1024, leaving the first
    // octave alone: plain noise with seed 0.
    EXPECT_NEAR(number("G.perlin_fbm_noise(0.5, 0.25, 0.75, 1024, 0, 2)"),
                stb_perlin_noise3_seed(0.5f, 0.25f, 0.75f, 0, 0, 0, 0), 1e-6);
}

}  // namespace
