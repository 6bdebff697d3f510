// Vector and matrix natives of MatrixFunctions (Vec2..Vec4 and Mat2..Mat4 are Hash subclasses).
#pragma once
#include <mruby.h>

extern struct RClass *vec2_class;
extern struct RClass *mat2_class;
extern struct RClass *vec3_class;
extern struct RClass *mat3_class;
extern struct RClass *vec4_class;
extern struct RClass *mat4_class;

// Row-major n x n elements, single precision.
struct matrix_values {
    int n;
    float m[4][4];
};

// The determinant as the natives compute it (n 2, 3 or 4; anything else 0).
float matrix_determinant_of(const matrix_values *mv);
// The number rule: Integers and Floats as 32-bit floats, anything else 0.
float matrix_number_to_float(mrb_value v);
// The determinant of a Ruby value: 0 for anything that is not a matrix.
float matrix_determinant_value(mrb_state *mrb, mrb_value m);

void ffi_init_matrix(mrb_state *mrb);
