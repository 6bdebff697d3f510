// Perlin noise natives of Loom::Geometry over stb_perlin.
#pragma once
#include <cstdint>
#include <mruby.h>

// The noise sums on plain floats (the natives read their arguments and call these).
float geometry_perlin_ridge(float x, float y, float z, float lacunarity, float gain, float offset, int32_t octaves);
float geometry_perlin_fbm(float x, float y, float z, float lacunarity, float gain, int32_t octaves);
float geometry_perlin_turbulence(float x, float y, float z, float lacunarity, float gain, int32_t octaves);
// A float truncated toward zero to an int, saturating at the int range (NaN reads 0).
int32_t geometry_float_to_int(float f);

void ffi_init_geometry_perlin(mrb_state *mrb);
