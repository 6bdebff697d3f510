// Perlin noise for Loom::Geometry's natives: stb_perlin's noise and the octave sums built on it.
#define STB_PERLIN_IMPLEMENTATION
#include <stb/stb_perlin.h>

#include "geometry/perlin.h"
#include "geometry/rect.h"

#include <climits>
#include <cmath>
#include <cstdio>

int32_t geometry_float_to_int(float f)
{
    if (std::isnan(f)) return 0;
    if (f >= 2147483647.0f) return INT32_MAX;
    if (f <= -2147483648.0f) return INT32_MIN;
    return (int32_t)f;
}

// stb floors coordinates through an int cast. The noise repeats every 256 lattice cells and
// fmod is exact, so far-off coordinates are brought near the origin first, keeping the cast in
// range without changing the value. NaN and infinite coordinates give NaN.
static bool geometry_perlin_coordinate(float *c)
{
    if (!std::isfinite(*c)) return false;
    if (std::fabs(*c) >= 256.0f) *c = std::fmod(*c, 256.0f);
    return true;
}

float geometry_perlin_noise3(float x, float y, float z, int32_t x_wrap, int32_t y_wrap, int32_t z_wrap,
                                    int32_t seed)
{
    if (!geometry_perlin_coordinate(&x) || !geometry_perlin_coordinate(&y) || !geometry_perlin_coordinate(&z))
        return NAN;
    // Only the low 8 bits of (wrap - 1) reach the noise; masking first avoids overflow at INT_MIN.
    return stb_perlin_noise3_internal(x, y, z, x_wrap & 255, y_wrap & 255, z_wrap & 255, (unsigned char)(seed & 255));
}

float geometry_perlin_ridge(float x, float y, float z, float lacunarity, float gain, float offset, int32_t octaves)
{
    float frequency = 1.0f, amplitude = 0.5f, previous = 1.0f, sum = 0.0f;
    for (int32_t i = 0; i < octaves; i++) {
        float r = offset - std::fabs(geometry_perlin_noise3(x * frequency, y * frequency, z * frequency, 0, 0, 0, i & 255));
        r = r * r;
        sum += r * amplitude * previous;
        previous = r;
        frequency *= lacunarity;
        amplitude *= gain;
    }
    return sum;
}

float geometry_perlin_fbm(float x, float y, float z, float lacunarity, float gain, int32_t octaves)
{
    float frequency = 1.0f, amplitude = 1.0f, sum = 0.0f;
    for (int32_t i = 0; i < octaves; i++) {
        sum += geometry_perlin_noise3(x * frequency, y * frequency, z * frequency, 0, 0, 0, i & 255) * amplitude;
        frequency *= lacunarity;
        amplitude *= gain;
    }
    return sum;
}

float geometry_perlin_turbulence(float x, float y, float z, float lacunarity, float gain, int32_t octaves)
{
    float frequency = 1.0f, amplitude = 1.0f, sum = 0.0f;
    for (int32_t i = 0; i < octaves; i++) {
        sum += std::fabs(geometry_perlin_noise3(x * frequency, y * frequency, z * frequency, 0, 0, 0, i & 255) * amplitude);
        frequency *= lacunarity;
        amplitude *= gain;
    }
    return sum;
}
