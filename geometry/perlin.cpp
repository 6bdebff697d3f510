// Perlin noise natives of Loom::Geometry: stb_perlin's noise and the octave sums built on it.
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

static float geometry_perlin_noise3(float x, float y, float z, int32_t x_wrap, int32_t y_wrap, int32_t z_wrap,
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

static float geometry_perlin_arg(mrb_value v)
{
    return geometry_number_to_float(v, nullptr);
}

static int32_t geometry_perlin_int_arg(mrb_value v, int32_t fallback)
{
    bool is_number = true;
    float f = geometry_number_to_float(v, &is_number);
    return is_number ? geometry_float_to_int(f) : fallback;
}

static void geometry_perlin_check_range(mrb_state *mrb, const char *name, float x, float y, float z)
{
    if (!(std::fabs(x) > 1.0f) && !(std::fabs(y) > 1.0f) && !(std::fabs(z) > 1.0f)) return;
    char message[1024];
    snprintf(message, sizeof message,
             "* ERROR: ~Geometry::%s~\n~%s~ expects x, y, and z to be between -1 and 1 (inclusive).\n"
             "** x: %f\n** y: %f\n** z: %f\n** NOTE:\n",
             name, name, (double)x, (double)y, (double)z);
    mrb_raise(mrb, E_ARGUMENT_ERROR, message);
}

static mrb_value geometry_perlin_noise_seed(mrb_state *mrb, mrb_value self)
{
    mrb_value x, y, z, wx, wy, wz, seed;
    mrb_get_args(mrb, "ooooooo", &x, &y, &z, &wx, &wy, &wz, &seed);
    float fx = geometry_perlin_arg(x), fy = geometry_perlin_arg(y), fz = geometry_perlin_arg(z);
    geometry_perlin_check_range(mrb, "perlin_noise", fx, fy, fz);
    float n = geometry_perlin_noise3(fx, fy, fz, geometry_perlin_int_arg(wx, 0), geometry_perlin_int_arg(wy, 0),
                                     geometry_perlin_int_arg(wz, 0), geometry_perlin_int_arg(seed, 0));
    return mrb_float_value(mrb, n);
}

static mrb_value geometry_perlin_noise(mrb_state *mrb, mrb_value self)
{
    mrb_value x, y, z, wx, wy, wz;
    mrb_get_args(mrb, "oooooo", &x, &y, &z, &wx, &wy, &wz);
    float fx = geometry_perlin_arg(x), fy = geometry_perlin_arg(y), fz = geometry_perlin_arg(z);
    geometry_perlin_check_range(mrb, "perlin_noise", fx, fy, fz);
    float n = geometry_perlin_noise3(fx, fy, fz, geometry_perlin_int_arg(wx, 0), geometry_perlin_int_arg(wy, 0),
                                     geometry_perlin_int_arg(wz, 0), 0);
    return mrb_float_value(mrb, n);
}

static mrb_value geometry_perlin_ridge_noise(mrb_state *mrb, mrb_value self)
{
    mrb_value x, y, z, lacunarity, gain, offset, octaves;
    mrb_get_args(mrb, "ooooooo", &x, &y, &z, &lacunarity, &gain, &offset, &octaves);
    float fx = geometry_perlin_arg(x), fy = geometry_perlin_arg(y), fz = geometry_perlin_arg(z);
    geometry_perlin_check_range(mrb, "perlin_ridge_noise", fx, fy, fz);
    float n = geometry_perlin_ridge(fx, fy, fz, geometry_number_or(lacunarity, 2.0f), geometry_number_or(gain, 0.5f),
                                    geometry_number_or(offset, 1.0f), geometry_perlin_int_arg(octaves, 6));
    return mrb_float_value(mrb, n);
}

static mrb_value geometry_perlin_fbm_noise(mrb_state *mrb, mrb_value self)
{
    mrb_value x, y, z, lacunarity, gain, octaves;
    mrb_get_args(mrb, "oooooo", &x, &y, &z, &lacunarity, &gain, &octaves);
    float fx = geometry_perlin_arg(x), fy = geometry_perlin_arg(y), fz = geometry_perlin_arg(z);
    geometry_perlin_check_range(mrb, "perlin_fbm_noise", fx, fy, fz);
    float n = geometry_perlin_fbm(fx, fy, fz, geometry_number_or(lacunarity, 2.0f), geometry_number_or(gain, 0.5f),
                                  geometry_perlin_int_arg(octaves, 6));
    return mrb_float_value(mrb, n);
}

static mrb_value geometry_perlin_turbulence_noise(mrb_state *mrb, mrb_value self)
{
    mrb_value x, y, z, lacunarity, gain, octaves;
    mrb_get_args(mrb, "oooooo", &x, &y, &z, &lacunarity, &gain, &octaves);
    float fx = geometry_perlin_arg(x), fy = geometry_perlin_arg(y), fz = geometry_perlin_arg(z);
    geometry_perlin_check_range(mrb, "perlin_turbulence_noise", fx, fy, fz);
    float n = geometry_perlin_turbulence(fx, fy, fz, geometry_number_or(lacunarity, 2.0f),
                                         geometry_number_or(gain, 0.5f), geometry_perlin_int_arg(octaves, 6));
    return mrb_float_value(mrb, n);
}

static void geometry_perlin_define(mrb_state *mrb, RClass *mod, const char *name, mrb_func_t f, int count)
{
    mrb_define_class_method(mrb, mod, name, f, MRB_ARGS_REQ(count));
    mrb_define_method(mrb, mod, name, f, MRB_ARGS_REQ(count));
}

void ffi_init_geometry_perlin(mrb_state *mrb)
{
    RClass *mod = geometry_module(mrb);
    geometry_perlin_define(mrb, mod, "perlin_noise_seed", geometry_perlin_noise_seed, 7);
    geometry_perlin_define(mrb, mod, "perlin_noise", geometry_perlin_noise, 6);
    geometry_perlin_define(mrb, mod, "perlin_ridge_noise", geometry_perlin_ridge_noise, 7);
    geometry_perlin_define(mrb, mod, "perlin_fbm_noise", geometry_perlin_fbm_noise, 6);
    geometry_perlin_define(mrb, mod, "perlin_turbulence_noise", geometry_perlin_turbulence_noise, 6);
}
