// Vectors and matrices behind MatrixFunctions (Vec2..Vec4 and Mat2..Mat4 are Hash subclasses).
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

// The six classes (defined here too when the runtime has not) and the component symbols of this
// interpreter; every boot, before the natives run.
void matrix_init(mrb_state *mrb);
extern mrb_sym matrix_sym_component[4];   // x, y, z, w
extern mrb_sym matrix_sym_new;

// What the natives (geometry/geometry_natives) build on. A vector's components in order:
struct vector_values {
    int n;
    float c[4];
};
bool matrix_is_number(mrb_value v);
// 2, 3 or 4 for a vector (matrix) of the base classes, 0 for anything else.
int matrix_vector_size(mrb_state *mrb, mrb_value v);
int matrix_matrix_size(mrb_state *mrb, mrb_value v);
struct RClass *matrix_vector_class(int n);
struct RClass *matrix_matrix_class(int n);
vector_values matrix_read_vector(mrb_state *mrb, mrb_value v, int n);
// Row i of a matrix Hash (nil when it is not a Hash).
mrb_value matrix_row(mrb_state *mrb, mrb_value m, int i);
matrix_values matrix_read_matrix(mrb_state *mrb, mrb_value m, int n);
mrb_value matrix_new_vector(mrb_state *mrb, const float *c, int n);
mrb_value matrix_new_matrix(mrb_state *mrb, const matrix_values *mv);
// Stores components into an existing vector (the accumulators of mul and normalize!).
void matrix_store_vector(mrb_state *mrb, mrb_value v, const float *c, int n);
float matrix_dot_n(const float *a, const float *b, int n);
// The first operand of mul, copied so that the fold never changes the caller's object.
mrb_value matrix_mul_copy(mrb_state *mrb, mrb_value v);
// One step of mul, add and cross: acc op arg into acc; false when the pair cannot be combined.
bool matrix_mul_step(mrb_state *mrb, mrb_value *acc, mrb_value arg);
bool matrix_add_step(mrb_state *mrb, mrb_value *acc, mrb_value arg);
bool matrix_cross_step(mrb_state *mrb, mrb_value *acc, mrb_value arg);
// The vector scaled to length 1 (all zeros stay zeros); false for anything that is not a vector.
bool matrix_normalized(mrb_state *mrb, mrb_value v, vector_values *out);
