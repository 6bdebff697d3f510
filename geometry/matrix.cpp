// Vectors and matrices behind MatrixFunctions' natives. All arithmetic is in 32-bit floats;
// results are new Vec/Mat objects of the six base classes, made by calling `new` on the cached
// class.
#include "geometry/matrix.h"

#include <cmath>
#include <cstdio>
#include <mruby/array.h>
#include <mruby/hash.h>

// Moves vectors and matrices between mruby Hash objects and fixed float arrays, and does the
// arithmetic on the arrays. A typical operation finds the operand's size by its class, reads it
// into vector_values or matrix_values, computes, then either builds a new object or stores into
// the accumulator. The step functions each combine one argument into an accumulator, so a caller
// can fold a whole argument list with them. The cached classes and symbols below are shared by
// nearly all of this, so matrix_init has to run before any value is read or built.
struct RClass *vec2_class;
struct RClass *mat2_class;
struct RClass *vec3_class;
struct RClass *mat3_class;
struct RClass *vec4_class;
struct RClass *mat4_class;

mrb_sym matrix_sym_component[4];
mrb_sym matrix_sym_new;

float matrix_number_to_float(mrb_value v)
{
    // A float holds 24 significant bits, so larger Integers are rounded: 16777217 becomes
    // 16777216.
    if (mrb_integer_p(v)) return (float)mrb_integer(v);
    if (mrb_float_p(v)) return (float)mrb_float(v);
    return 0.0f;
}

bool matrix_is_number(mrb_value v)
{
    // Needed beside matrix_number_to_float, whose 0 does not tell a real zero from a value that is
    // no number.
    return mrb_integer_p(v) || mrb_float_p(v);
}

int matrix_vector_size(mrb_state *mrb, mrb_value v)
{
    // The test is by class, not by keys: a plain Hash with :x and :y gives 0, while an instance of
    // a subclass of Vec2 gives 2.
    if (mrb_obj_is_kind_of(mrb, v, vec2_class)) return 2;
    if (mrb_obj_is_kind_of(mrb, v, vec3_class)) return 3;
    if (mrb_obj_is_kind_of(mrb, v, vec4_class)) return 4;
    return 0;
}

int matrix_matrix_size(mrb_state *mrb, mrb_value v)
{
    if (mrb_obj_is_kind_of(mrb, v, mat2_class)) return 2;
    if (mrb_obj_is_kind_of(mrb, v, mat3_class)) return 3;
    if (mrb_obj_is_kind_of(mrb, v, mat4_class)) return 4;
    return 0;
}

struct RClass *matrix_vector_class(int n)
{
    // Any n other than 2 or 3 selects Vec4, so callers must pass a size already known to be valid.
    return n == 2 ? vec2_class : n == 3 ? vec3_class : vec4_class;
}

struct RClass *matrix_matrix_class(int n)
{
    return n == 2 ? mat2_class : n == 3 ? mat3_class : mat4_class;
}

// Components of a Hash value under :x, :y, :z, :w; a row that is not a Hash reads as zeros.
static void matrix_read_components(mrb_state *mrb, mrb_value v, int n, float *out)
{
    for (int i = 0; i < n; i++) {
        out[i] = mrb_hash_p(v) ? matrix_number_to_float(mrb_hash_get(mrb, v, mrb_symbol_value(matrix_sym_component[i]))) : 0.0f;
    }
}

vector_values matrix_read_vector(mrb_state *mrb, mrb_value v, int n)
{
    // Components from n on stay 0, so a Vec2 with x 3 and y 4 reads as {2, {3, 4, 0, 0}}.
    vector_values vv = {n, {0, 0, 0, 0}};
    matrix_read_components(mrb, v, n, vv.c);
    return vv;
}

mrb_value matrix_row(mrb_state *mrb, mrb_value m, int i)
{
    if (!mrb_hash_p(m)) return mrb_nil_value();
    // Rows are stored under the Integer keys 0 to n-1; a missing row normally comes back nil and
    // then reads as zeros.
    return mrb_hash_get(mrb, m, mrb_int_value(mrb, i));
}

matrix_values matrix_read_matrix(mrb_state *mrb, mrb_value m, int n)
{
    // The empty braces zero all 16 cells, so those outside the n x n corner are defined too.
    matrix_values mv = {n, {}};
    for (int i = 0; i < n; i++) matrix_read_components(mrb, matrix_row(mrb, m, i), n, mv.m[i]);
    return mv;
}

mrb_value matrix_new_vector(mrb_state *mrb, const float *c, int n)
{
    // Calls Ruby's `new` without arguments, so this can run Ruby code and can raise.
    mrb_value v = mrb_funcall_argv(mrb, mrb_obj_value(matrix_vector_class(n)), matrix_sym_new, 0, nullptr);
    for (int i = 0; i < n; i++)
        mrb_hash_set(mrb, v, mrb_symbol_value(matrix_sym_component[i]), mrb_float_value(mrb, c[i]));
    return v;
}

mrb_value matrix_new_matrix(mrb_state *mrb, const matrix_values *mv)
{
    mrb_value m = mrb_funcall_argv(mrb, mrb_obj_value(matrix_matrix_class(mv->n)), matrix_sym_new, 0, nullptr);
    // Every row becomes a new vector object of the same size, so the result shares no rows with
    // the matrix its numbers came from.
    for (int i = 0; i < mv->n; i++) mrb_hash_set(mrb, m, mrb_int_value(mrb, i), matrix_new_vector(mrb, mv->m[i], mv->n));
    return m;
}

// Stores components into an existing vector (the accumulators of mul and normalize!).
void matrix_store_vector(mrb_state *mrb, mrb_value v, const float *c, int n)
{
    for (int i = 0; i < n; i++)
        mrb_hash_set(mrb, v, mrb_symbol_value(matrix_sym_component[i]), mrb_float_value(mrb, c[i]));
}

static void matrix_store_matrix(mrb_state *mrb, mrb_value m, const matrix_values *mv)
{
    for (int i = 0; i < mv->n; i++) {
        // The existing row objects are changed in place, which requires each row to be present as
        // a Hash. The copy made by matrix_mul_copy meets this.
        mrb_value row = matrix_row(mrb, m, i);
        matrix_store_vector(mrb, row, mv->m[i], mv->n);
    }
}

// ---- products and sums ----

// Sums in component order: the first two terms, then the third, then the fourth.
float matrix_dot_n(const float *a, const float *b, int n)
{
    // The first two terms are read without a check, so n must be at least 2. The order of the
    // additions affects float rounding and so the exact result.
    float sum = a[0] * b[0] + a[1] * b[1];
    for (int k = 2; k < n; k++) sum = sum + a[k] * b[k];
    return sum;
}

static matrix_values matrix_product(const matrix_values *left, const matrix_values *right)
{
    matrix_values out = {left->n, {}};
    int n = left->n;
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            // Row i of left against column j of right. With left rows (1, 2), (3, 4) and right
            // rows (5, 6), (7, 8), cell 0,0 is 1*5 + 2*7 = 19.
            float sum = left->m[i][0] * right->m[0][j] + left->m[i][1] * right->m[1][j];
            for (int k = 2; k < n; k++) sum = sum + left->m[i][k] * right->m[k][j];
            out.m[i][j] = sum;
        }
    }
    return out;
}

// The first argument of mul as a fresh accumulator; numbers and other values stay as given.
mrb_value matrix_mul_copy(mrb_state *mrb, mrb_value v)
{
    // The copy matters because matrix_mul_step writes vector and matrix results into the
    // accumulator object itself.
    int n = matrix_vector_size(mrb, v);
    if (n) {
        vector_values vv = matrix_read_vector(mrb, v, n);
        return matrix_new_vector(mrb, vv.c, n);
    }
    n = matrix_matrix_size(mrb, v);
    if (n) {
        matrix_values mv = matrix_read_matrix(mrb, v, n);
        return matrix_new_matrix(mrb, &mv);
    }
    return v;
}

// One step of mul; false when the pair is not supported.
bool matrix_mul_step(mrb_state *mrb, mrb_value *acc, mrb_value arg)
{
    // Two numbers give a Float even when both are Integers. A number paired with a vector or
    // matrix matches no case and ends in false.
    if (matrix_is_number(*acc) && matrix_is_number(arg)) {
        *acc = mrb_float_value(mrb, matrix_number_to_float(*acc) * matrix_number_to_float(arg));
        return true;
    }
    int acc_vec = matrix_vector_size(mrb, *acc), acc_mat = matrix_matrix_size(mrb, *acc);
    int arg_vec = matrix_vector_size(mrb, arg), arg_mat = matrix_matrix_size(mrb, arg);
    // The non-zero test on acc_vec is needed: two unsupported values both have size 0 and would
    // otherwise count as a match.
    if (acc_vec && arg_mat == acc_vec) {
        vector_values v = matrix_read_vector(mrb, *acc, acc_vec);
        matrix_values m = matrix_read_matrix(mrb, arg, arg_mat);
        float out[4];
        // Treats the vector as a column: component i is row i of the matrix dotted with the
        // vector. Rows (1, 2), (3, 4) times (5, 6) give (17, 39).
        for (int i = 0; i < acc_vec; i++) out[i] = matrix_dot_n(m.m[i], v.c, acc_vec);
        matrix_store_vector(mrb, *acc, out, acc_vec);
        return true;
    }
    if (acc_mat && arg_mat == acc_mat) {
        matrix_values a = matrix_read_matrix(mrb, *acc, acc_mat);
        matrix_values b = matrix_read_matrix(mrb, arg, arg_mat);
        // Mat2 multiplies accumulator by argument; Mat3 and Mat4 the other way round.
        matrix_values out = acc_mat == 2 ? matrix_product(&a, &b) : matrix_product(&b, &a);
        // For Mat3 and Mat4, folding A then B leaves B*A, so applying the result to a vector
        // equals folding that vector through A and then B.
        matrix_store_matrix(mrb, *acc, &out);
        return true;
    }
    // Two vectors multiply component by component: (2, 3) and (4, 5) give (8, 15), not a dot
    // product.
    if (acc_vec && arg_vec == acc_vec) {
        vector_values a = matrix_read_vector(mrb, *acc, acc_vec);
        vector_values b = matrix_read_vector(mrb, arg, arg_vec);
        float out[4];
        for (int i = 0; i < acc_vec; i++) out[i] = a.c[i] * b.c[i];
        matrix_store_vector(mrb, *acc, out, acc_vec);
        return true;
    }
    return false;
}

bool matrix_add_step(mrb_state *mrb, mrb_value *acc, mrb_value arg)
{
    if (matrix_is_number(*acc) && matrix_is_number(arg)) {
        *acc = mrb_float_value(mrb, matrix_number_to_float(*acc) + matrix_number_to_float(arg));
        return true;
    }
    int n = matrix_vector_size(mrb, *acc);
    // Unlike mul, each sum goes into a new object, so the first operand needs no copy beforehand.
    if (n && matrix_vector_size(mrb, arg) == n) {
        vector_values a = matrix_read_vector(mrb, *acc, n), b = matrix_read_vector(mrb, arg, n);
        float out[4];
        for (int i = 0; i < n; i++) out[i] = a.c[i] + b.c[i];
        *acc = matrix_new_vector(mrb, out, n);
        return true;
    }
    n = matrix_matrix_size(mrb, *acc);
    if (n && matrix_matrix_size(mrb, arg) == n) {
        matrix_values a = matrix_read_matrix(mrb, *acc, n), b = matrix_read_matrix(mrb, arg, n);
        matrix_values out = {n, {}};
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) out.m[i][j] = a.m[i][j] + b.m[i][j];
        *acc = matrix_new_matrix(mrb, &out);
        return true;
    }
    return false;
}

// ---- vector functions ----

// False for anything that is not a vector.
bool matrix_normalized(mrb_state *mrb, mrb_value v, vector_values *out)
{
    int n = matrix_vector_size(mrb, v);
    // `out` is left unwritten here, so callers must check the result before using it.
    if (!n) return false;
    vector_values vv = matrix_read_vector(mrb, v, n);
    bool all_zero = true;
    for (int i = 0; i < n; i++)
        if (vv.c[i] != 0.0f) all_zero = false;   // NaN counts as non-zero
    *out = vv;
    // Returning early avoids 0/0, which would turn a zero vector into NaN components.
    if (all_zero) return true;
    float squares = vv.c[0] * vv.c[0] + vv.c[1] * vv.c[1];
    for (int i = 2; i < n; i++) squares = squares + vv.c[i] * vv.c[i];
    float length = std::sqrt(squares);
    // Divides the untouched copy in vv, not values already scaled. (3, 4) has squares 25 and
    // length 5, giving (0.6, 0.8).
    for (int i = 0; i < n; i++) out->c[i] = vv.c[i] / length;
    return true;
}

bool matrix_cross_step(mrb_state *mrb, mrb_value *acc, mrb_value arg)
{
    // Only Vec3 pairs are accepted; on false the accumulator is unchanged.
    if (!mrb_obj_is_kind_of(mrb, *acc, vec3_class) || !mrb_obj_is_kind_of(mrb, arg, vec3_class)) return false;
    vector_values a = matrix_read_vector(mrb, *acc, 3), b = matrix_read_vector(mrb, arg, 3);
    // The order of operands sets the sign: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and swapping
    // them gives (0, 0, -1).
    float out[3] = {a.c[1] * b.c[2] - a.c[2] * b.c[1], a.c[2] * b.c[0] - a.c[0] * b.c[2],
                    a.c[0] * b.c[1] - a.c[1] * b.c[0]};
    *acc = matrix_new_vector(mrb, out, 3);
    return true;
}

// ---- matrix functions ----

float matrix_determinant_of(const matrix_values *mv)
{
    const float (*m)[4] = mv->m;
    if (mv->n == 2) return m[0][0] * m[1][1] - m[0][1] * m[1][0];
    if (mv->n == 3) {
        // Expands along the first row with signs plus, minus, plus.
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    }
    if (mv->n != 4) return 0.0f;
    // The six 2x2 minors of the last two rows.
    float s01 = m[2][0] * m[3][1] - m[2][1] * m[3][0];
    // The digits name the two columns used, so s02 takes columns 0 and 2 of rows 2 and 3.
    float s02 = m[2][0] * m[3][2] - m[2][2] * m[3][0];
    float s03 = m[2][0] * m[3][3] - m[2][3] * m[3][0];
    float s12 = m[2][1] * m[3][2] - m[2][2] * m[3][1];
    float s13 = m[2][1] * m[3][3] - m[2][3] * m[3][1];
    float s23 = m[2][2] * m[3][3] - m[2][3] * m[3][2];
    // c0 to c3 are the 3x3 minors of rows 1 to 3 with the column of that number left out, built
    // from the shared 2x2 minors.
    float c0 = m[1][1] * s23 - m[1][2] * s13 + m[1][3] * s12;
    float c1 = m[1][0] * s23 - m[1][2] * s03 + m[1][3] * s02;
    float c2 = m[1][0] * s13 - m[1][1] * s03 + m[1][3] * s01;
    float c3 = m[1][0] * s12 - m[1][1] * s02 + m[1][2] * s01;
    // For a diagonal of 2, 3, 4, 5: s23 is 20, c0 is 60 and the other products vanish, giving 120.
    return m[0][0] * c0 - m[0][1] * c1 + m[0][2] * c2 - m[0][3] * c3;
}

float matrix_determinant_value(mrb_state *mrb, mrb_value m)
{
    int n = matrix_matrix_size(mrb, m);
    if (!n) return 0.0f;
    matrix_values mv = matrix_read_matrix(mrb, m, n);
    return matrix_determinant_of(&mv);
}

void matrix_init(mrb_state *mrb)
{
    // The runtime defines these; defining them here too keeps the natives usable without it.
    vec2_class = mrb_define_class(mrb, "Vec2", mrb->hash_class);
    // An already defined class is returned as it is, provided its superclass is Hash too; a
    // different superclass raises.
    mat2_class = mrb_define_class(mrb, "Mat2", mrb->hash_class);
    vec3_class = mrb_define_class(mrb, "Vec3", mrb->hash_class);
    mat3_class = mrb_define_class(mrb, "Mat3", mrb->hash_class);
    vec4_class = mrb_define_class(mrb, "Vec4", mrb->hash_class);
    mat4_class = mrb_define_class(mrb, "Mat4", mrb->hash_class);
    // Symbol numbers belong to one interpreter, so they must be interned again for each new one.
    // The array order fixes which component each index means.
    matrix_sym_component[0] = mrb_intern_lit(mrb, "x");
    matrix_sym_component[1] = mrb_intern_lit(mrb, "y");
    matrix_sym_component[2] = mrb_intern_lit(mrb, "z");
    matrix_sym_component[3] = mrb_intern_lit(mrb, "w");
    matrix_sym_new = mrb_intern_lit(mrb, "new");
}
