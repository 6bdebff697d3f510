// Perlin noise over stb_perlin, behind Loom::Geometry's perlin natives.
#pragma once
#include <cstdint>

// stb_perlin's noise at a point, with the wraps and seed as stb takes them (their low 8 bits);
// NaN for a coordinate that is NaN or infinite.
float geometry_perlin_noise3(float x, float y, float z, int32_t x_wrap, int32_t y_wrap, int32_t z_wrap, int32_t seed);
// The noise sums on plain floats (the natives read their arguments and call these).
float geometry_perlin_ridge(float x, float y, float z, float lacunarity, float gain, float offset, int32_t octaves);
float geometry_perlin_fbm(float x, float y, float z, float lacunarity, float gain, int32_t octaves);
float geometry_perlin_turbulence(float x, float y, float z, float lacunarity, float gain, int32_t octaves);
// A float truncated toward zero to an int, saturating at the int range (NaN reads 0).
int32_t geometry_float_to_int(float f);

