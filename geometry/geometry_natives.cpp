// The geometry module's natives: Loom::Geometry's rect, quad-tree, collision and perlin natives,
// MatrixFunctions, and Random with Kernel#rand and the Array natives on the engine's generator.
// Natives read their arguments and hand plain values to the module files (rect, quadtree,
// perlin, matrix, random).
#include "geometry/geometry_natives.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/hash.h>
#include <mruby/variable.h>

#include "geometry/matrix.h"
#include "geometry/perlin.h"
#include "geometry/quadtree.h"
#include "geometry/random.h"
#include "geometry/rect.h"

// ---- Loom::Geometry: rects ------------------------------------------------------------------

// Loom::Geometry, defined when the runtime has not defined it yet.
RClass *geometry_module(mrb_state *mrb)
{
    // mrb_define_module and its _under variant hand back a module that already exists, so
    // ffi_init_geometry and ffi_init_geometry_perlin can each call this, in either order, and add
    // to the same module.
    RClass *loom = mrb_define_module(mrb, "Loom");
    return mrb_define_module_under(mrb, loom, "Geometry");
}

// Defines the function both as a module function and as an instance method of `mod`.
static void geometry_define(mrb_state *mrb, RClass *mod, const char *name, mrb_func_t f, mrb_aspec aspec)
{
    // The class method serves calls on the module itself. The method below serves objects that
    // include or extend it. Both run the same C function, which therefore takes its operands from
    // the arguments and not from self.
    mrb_define_class_method(mrb, mod, name, f, aspec);
    mrb_define_method(mrb, mod, name, f, aspec);
}

// Takes both rects as arguments. An omitted tolerance stays nil and is passed on as nil, leaving
// the default to geometry_intersect_rect_objects.
static mrb_value geometry_intersect_rect_p(mrb_state *mrb, mrb_value self)
{
    mrb_value one, two, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &one, &two, &tolerance);
    return mrb_bool_value(geometry_intersect_rect_objects(mrb, one, two, tolerance));
}

// The receiver is the first rect here, so one argument fewer is read. The comparison is the same
// one the two-rect form uses.
static mrb_value geometry_intersect_rect_p_instance(mrb_state *mrb, mrb_value self)
{
    mrb_value two, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "o|o", &two, &tolerance);
    return mrb_bool_value(geometry_intersect_rect_objects(mrb, self, two, tolerance));
}

// Resolves the anchor into a plain corner and adds the center. With x 10, y 20, w 4, h 6 and both
// anchors 0.5, left is 10 - 2 = 8 and bottom is 20 - 3 = 17, which puts the center at (10, 20).
// The result has no anchor keys, because x and y already have the anchor applied.
static mrb_value geometry_rect_props_ffi(mrb_state *mrb, mrb_value self)
{
    mrb_value rect;
    mrb_get_args(mrb, "o", &rect);
    // Decided once and passed to all six field reads, so that they do not repeat the type test.
    bool is_hash = mrb_hash_p(rect);
    float x = geometry_number_to_float(geometry_rect_field(mrb, rect, is_hash, geometry_sym.x), nullptr);
    float y = geometry_number_to_float(geometry_rect_field(mrb, rect, is_hash, geometry_sym.y), nullptr);
    float w = geometry_number_to_float(geometry_rect_field(mrb, rect, is_hash, geometry_sym.w), nullptr);
    float h = geometry_number_to_float(geometry_rect_field(mrb, rect, is_hash, geometry_sym.h), nullptr);
    float ax = geometry_number_to_float(geometry_rect_field(mrb, rect, is_hash, geometry_sym.anchor_x), nullptr);
    float ay = geometry_number_to_float(geometry_rect_field(mrb, rect, is_hash, geometry_sym.anchor_y), nullptr);
    float left = x - ax * w;
    float bottom = y - ay * h;
    // The half size is added in double and narrowed to float once, so the sum is rounded to float
    // only at the end.
    float cx = (float)((double)left + (double)w * 0.5);
    float cy = (float)((double)bottom + (double)h * 0.5);
    mrb_value center = mrb_hash_new_capa(mrb, 2);
    mrb_hash_set(mrb, center, mrb_symbol_value(geometry_sym.x), mrb_float_value(mrb, cx));
    mrb_hash_set(mrb, center, mrb_symbol_value(geometry_sym.y), mrb_float_value(mrb, cy));
    // The capacity matches the five keys set below; center is a nested Hash with its own x and y.
    mrb_value result = mrb_hash_new_capa(mrb, 5);
    mrb_hash_set(mrb, result, mrb_symbol_value(geometry_sym.x), mrb_float_value(mrb, left));
    mrb_hash_set(mrb, result, mrb_symbol_value(geometry_sym.y), mrb_float_value(mrb, bottom));
    mrb_hash_set(mrb, result, mrb_symbol_value(geometry_sym.w), mrb_float_value(mrb, w));
    mrb_hash_set(mrb, result, mrb_symbol_value(geometry_sym.h), mrb_float_value(mrb, h));
    mrb_hash_set(mrb, result, mrb_symbol_value(geometry_sym.center), center);
    return result;
}

// Reads (rect, rects, tolerance, using:) for the two list scans; other keywords are ignored.
static void geometry_get_find_args(mrb_state *mrb, mrb_value *rect, mrb_value *rects,
                                   mrb_value *tolerance, geometry_using *u)
{
    // The table has one optional keyword. When the caller omits it, mruby leaves undef in
    // values[0], not nil, and that is what geometry_using_from_value receives.
    mrb_sym names[1] = {geometry_sym.using_};
    mrb_value values[1];
    mrb_value rest;
    // Giving a place for the rest is what lets unknown keywords through. With a null pointer
    // there, mrb_get_args would raise on them.
    mrb_kwargs kw = {1, 0, names, values, &rest};
    *tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o:", rect, rects, tolerance, &kw);
    *u = geometry_using_from_value(values[0]);
}

// Shares its argument reading with find_all_intersect_rect, so the two accept the same calls and
// differ only in the list scan they run.
static mrb_value geometry_find_intersect_rect(mrb_state *mrb, mrb_value self)
{
    mrb_value rect, rects, tolerance;
    geometry_using u;
    geometry_get_find_args(mrb, &rect, &rects, &tolerance, &u);
    return geometry_find_intersect_rect_in_list(mrb, rect, rects, tolerance, u);
}

static mrb_value geometry_find_all_intersect_rect(mrb_state *mrb, mrb_value self)
{
    mrb_value rect, rects, tolerance;
    geometry_using u;
    geometry_get_find_args(mrb, &rect, &rects, &tolerance, &u);
    return geometry_find_all_intersect_rect_in_list(mrb, rect, rects, tolerance, u);
}

// ---- Loom::Geometry: collisions and quad trees ------------------------------------------------

static mrb_value geometry_ary_copy(mrb_state *mrb, mrb_value ary)
{
    // The copy is shallow: it has its own element slots but holds the same rect objects, so adding
    // to or removing from the source array does not affect it.
    return mrb_ary_new_from_values(mrb, RARRAY_LEN(ary), RARRAY_PTR(ary));
}

// Lets a lone rect stand where a list is expected. A Hash rect becomes a one-element array, while
// an array is returned as the same object, not a copy.
static mrb_value geometry_as_array(mrb_state *mrb, mrb_value v)
{
    if (mrb_array_p(v)) return v;
    return mrb_ary_new_from_values(mrb, 1, &v);
}

// With one list, its rects are tested against each other; with two, the tree holds the second list
// and the first supplies the probes. Nil rects, an empty list on either side, or a run that leaves
// no result all give an empty Hash, so callers do not have to handle nil.
static mrb_value geometry_find_collisions(mrb_state *mrb, mrb_value self)
{
    mrb_value rects, other = mrb_nil_value();
    mrb_get_args(mrb, "o|o", &rects, &other);
    if (mrb_nil_p(rects)) return mrb_hash_new(mrb);
    geometry_collide_call call;
    // Zeroing gives the remaining fields a known start. The mrb_value fields below are then set to
    // nil explicitly, since the bit pattern of nil depends on how mruby was built to box values.
    SDL_zero(call);
    // This native accepts no using: keyword, so the settings are those that nil stands for.
    call.u = geometry_using_from_value(mrb_nil_value());
    call.block = mrb_nil_value();
    call.result = mrb_nil_value();
    call.same_list = mrb_nil_p(other);
    call.tree_ary = geometry_ary_copy(mrb, geometry_as_array(mrb, call.same_list ? rects : other));
    // For a single list both fields refer to one array, so a given index means the same rect on
    // the tree side and on the probe side.
    call.probes_ary = call.same_list ? call.tree_ary : geometry_ary_copy(mrb, geometry_as_array(mrb, rects));
    if (RARRAY_LEN(call.tree_ary) == 0 || RARRAY_LEN(call.probes_ary) == 0) return mrb_hash_new(mrb);
    geometry_collide_run(mrb, &call, geometry_collide_lists_body);
    if (mrb_nil_p(call.result)) return mrb_hash_new(mrb);
    // The result has been held in a C struct, which mruby's collector does not scan. Protecting it
    // puts it in the arena, so it stays alive until it reaches the caller.
    mrb_gc_protect(mrb, call.result);
    return call.result;
}

// Runs the block for the intersections found and returns nil. A second list may be omitted, and
// the third positional argument is read but has no effect.
static mrb_value geometry_each_intersect_rect(mrb_state *mrb, mrb_value self)
{
    mrb_value rects, other = mrb_nil_value(), ignored = mrb_nil_value(), block = mrb_nil_value();
    mrb_sym names[1] = {geometry_sym.using_};
    mrb_value values[1];
    mrb_value rest;
    mrb_kwargs kw = {1, 0, names, values, &rest};
    mrb_get_args(mrb, "o|oo:&", &rects, &other, &ignored, &kw, &block);
    // Checked before the lists are looked at, so a call without a block raises even when there is
    // nothing to compare.
    if (mrb_nil_p(block))
        mrb_raise(mrb, E_ARGUMENT_ERROR,
                  "* ERROR: ~Geometry::each_intersect_rect~\nThis function requires an implicit block to be "
                  "provided (the block is invoked for each intersection found).");
    // Remembers that the second list was omitted, because other is overwritten on the next line.
    bool same = mrb_nil_p(other);
    if (same) other = rects;
    if (!mrb_array_p(rects)) {
        rects = geometry_as_array(mrb, rects);
        // The wrapper must be shared. For a lone rect r, both variables then refer to one [r];
        // wrapping r twice would give two distinct arrays, and the identity test below would treat
        // them as separate lists.
        if (same) other = rects;
    }
    other = geometry_as_array(mrb, other);
    if (RARRAY_LEN(rects) == 0 || RARRAY_LEN(other) == 0) return mrb_nil_value();
    geometry_collide_call call;
    SDL_zero(call);
    call.u = geometry_using_from_value(values[0]);
    call.block = block;
    call.result = mrb_nil_value();
    // This is identity, not equality: passing the same array twice counts as one list, while two
    // arrays with equal contents count as two. It has to come before the copies, since a copy is
    // never identical to its source.
    call.same_list = mrb_obj_eq(mrb, rects, other);
    // The run works on copies, so a block that adds to or removes from the caller's arrays does
    // not change the lists being compared.
    call.tree_ary = geometry_ary_copy(mrb, other);
    call.probes_ary = call.same_list ? call.tree_ary : geometry_ary_copy(mrb, rects);
    geometry_collide_run(mrb, &call, geometry_each_intersect_body);
    return mrb_nil_value();
}

static mrb_value geometry_find_intersect_rect_quad_tree(mrb_state *mrb, mrb_value self)
{
    mrb_value rect, tree, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &rect, &tree, &tolerance);
    return geometry_quad_tree_hash_find(mrb, rect, tree, tolerance, 0);
}

static mrb_value geometry_find_all_intersect_rect_quad_tree(mrb_state *mrb, mrb_value self)
{
    mrb_value rect, tree, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &rect, &tree, &tolerance);
    // The array is created here and handed to the search to fill, so the caller gets an array even
    // if nothing is added to it.
    mrb_value result = mrb_ary_new(mrb);
    geometry_quad_tree_hash_find_all(mrb, rect, tree, tolerance, result, 0);
    return result;
}


void ffi_init_geometry(mrb_state *mrb)
{
    RClass *mod = geometry_module(mrb);
    geometry_define(mrb, mod, "find_collisions", geometry_find_collisions, MRB_ARGS_ARG(1, 1));
    geometry_define(mrb, mod, "rect_props_ffi", geometry_rect_props_ffi, MRB_ARGS_REQ(1));
    geometry_define(mrb, mod, "intersect_rect?", geometry_intersect_rect_p, MRB_ARGS_ARG(2, 1));
    // Must follow the line above. geometry_define has just installed the two-rect function as the
    // instance method too, and this replaces it with the version that uses self as the first rect.
    // In the opposite order, rect.intersect_rect?(other) would fail for want of an argument.
    mrb_define_method(mrb, mod, "intersect_rect?", geometry_intersect_rect_p_instance, MRB_ARGS_ARG(1, 1));
    geometry_define(mrb, mod, "find_intersect_rect", geometry_find_intersect_rect,
                    MRB_ARGS_ARG(2, 1) | MRB_ARGS_KEY(1, 1));
    geometry_define(mrb, mod, "find_all_intersect_rect", geometry_find_all_intersect_rect,
                    MRB_ARGS_ARG(2, 1) | MRB_ARGS_KEY(1, 1));
    geometry_define(mrb, mod, "find_intersect_rect_quad_tree", geometry_find_intersect_rect_quad_tree,
                    MRB_ARGS_ARG(2, 1));
    // Both spellings, quad_tree and quadtree, are bound to the same function; the find_all pair
    // below does likewise.
    geometry_define(mrb, mod, "find_intersect_rect_quadtree", geometry_find_intersect_rect_quad_tree,
                    MRB_ARGS_ARG(2, 1));
    geometry_define(mrb, mod, "find_all_intersect_rect_quad_tree", geometry_find_all_intersect_rect_quad_tree,
                    MRB_ARGS_ARG(2, 1));
    geometry_define(mrb, mod, "find_all_intersect_rect_quadtree", geometry_find_all_intersect_rect_quad_tree,
                    MRB_ARGS_ARG(2, 1));
    geometry_define(mrb, mod, "each_intersect_rect", geometry_each_intersect_rect,
                    MRB_ARGS_ARG(1, 2) | MRB_ARGS_KEY(1, 1) | MRB_ARGS_BLOCK());
}

// ---- Loom::Geometry: perlin noise -------------------------------------------------------------

static float geometry_perlin_arg(mrb_value v)
{
    return geometry_number_to_float(v, nullptr);
}

// The flag tells a real number from anything else, so 0 passed by the caller is kept and is not
// mistaken for a missing value. With a fallback of 6, nil gives 6 and 3.0 gives 3.
static int32_t geometry_perlin_int_arg(mrb_value v, int32_t fallback)
{
    bool is_number = true;
    float f = geometry_number_to_float(v, &is_number);
    return is_number ? geometry_float_to_int(f) : fallback;
}

static void geometry_perlin_check_range(mrb_state *mrb, const char *name, float x, float y, float z)
{
    // The bounds themselves are allowed: 1.0 passes and 1.5 raises. The tests are written as "not
    // greater than", so NaN, which compares false with everything, also passes.
    if (!(std::fabs(x) > 1.0f) && !(std::fabs(y) > 1.0f) && !(std::fabs(z) > 1.0f)) return;
    // A stack buffer is enough, because mrb_raise copies the text into the exception before it
    // unwinds. snprintf cuts off anything longer than the buffer.
    char message[1024];
    snprintf(message, sizeof message,
             "* ERROR: ~Geometry::%s~\n~%s~ expects x, y, and z to be between -1 and 1 (inclusive).\n"
             "** x: %f\n** y: %f\n** z: %f\n** NOTE:\n",
             name, name, (double)x, (double)y, (double)z);
    mrb_raise(mrb, E_ARGUMENT_ERROR, message);
}

// The three coordinates are converted first, so the range check and the noise function see the
// same floats. Wrap values and a seed that are not numbers become 0.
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

// Same as perlin_noise_seed with the seed fixed at 0, so both return the same value for equal
// coordinates and wraps.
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

// All seven arguments must be present, so a caller who wants a default passes nil in that place:
// lacunarity 2.0, gain 0.5, offset 1.0, octaves 6.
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

// Takes the same defaults as the ridge version, without the offset.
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

// Arguments and defaults match perlin_fbm_noise; only the noise function and the name in the range
// error differ.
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

// count describes the arity to mruby and has to agree with the number of o's in the native's own
// format string, which is what rejects a call of the wrong length.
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

// ---- MatrixFunctions ------------------------------------------------------------------------

static mrb_value matrix_construct_vector(mrb_state *mrb, int n, const char *name)
{
    // A vector is a Hash-based object made through its Ruby class, with one entry per component
    // symbol. The arguments are stored as given, without conversion or a numeric check.
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*!", &argv, &argc);
    // The count must be exact; there is no padding with zeros and no dropping of extras.
    if (argc != n) {
        char message[1024];
        snprintf(message, sizeof message, "~%s~ must be given %d arguments.", name, n);
        mrb_raise(mrb, E_ARGUMENT_ERROR, message);
    }
    mrb_value v = mrb_funcall_argv(mrb, mrb_obj_value(matrix_vector_class(n)), matrix_sym_new, 0, nullptr);
    for (int i = 0; i < n; i++) mrb_hash_set(mrb, v, mrb_symbol_value(matrix_sym_component[i]), argv[i]);
    return v;
}

static mrb_value matrix_construct_matrix(mrb_state *mrb, int n, const char *name)
{
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*!", &argv, &argc);
    // A matrix takes all its cells as one flat list: 4, 9 or 16 arguments for sizes 2, 3 and 4.
    if (argc != n * n) {
        char message[1024];
        snprintf(message, sizeof message, "~%s~ must be given %d arguments.", name, n * n);
        mrb_raise(mrb, E_ARGUMENT_ERROR, message);
    }
    // The matrix is a Hash of rows keyed by the Integers 0 to n - 1, and each row is a vector
    // object of the same size. Code that reads a matrix relies on this shape.
    mrb_value m = mrb_funcall_argv(mrb, mrb_obj_value(matrix_matrix_class(n)), matrix_sym_new, 0, nullptr);
    for (int i = 0; i < n; i++) {
        mrb_value row = mrb_funcall_argv(mrb, mrb_obj_value(matrix_vector_class(n)), matrix_sym_new, 0, nullptr);
        // Arguments run row by row. For mat2(1, 2, 3, 4), row 0 gets arguments 0 and 1, which are
        // 1 and 2, and row 1 gets arguments 2 and 3, which are 3 and 4.
        for (int j = 0; j < n; j++) mrb_hash_set(mrb, row, mrb_symbol_value(matrix_sym_component[j]), argv[i * n + j]);
        mrb_hash_set(mrb, m, mrb_int_value(mrb, i), row);
    }
    return m;
}

static mrb_value matrix_vec2(mrb_state *mrb, mrb_value self) { return matrix_construct_vector(mrb, 2, "vec2"); }

static mrb_value matrix_vec3(mrb_state *mrb, mrb_value self) { return matrix_construct_vector(mrb, 3, "vec3"); }

static mrb_value matrix_vec4(mrb_state *mrb, mrb_value self) { return matrix_construct_vector(mrb, 4, "vec4"); }

static mrb_value matrix_mat2(mrb_state *mrb, mrb_value self) { return matrix_construct_matrix(mrb, 2, "mat2"); }

static mrb_value matrix_mat3(mrb_state *mrb, mrb_value self) { return matrix_construct_matrix(mrb, 3, "mat3"); }

static mrb_value matrix_mat4(mrb_state *mrb, mrb_value self) { return matrix_construct_matrix(mrb, 4, "mat4"); }

// Multiplies from left to right, so mul(a, b, c) combines a with b first and the outcome with c.
// The order matters because matrix products do not commute.
static mrb_value matrix_mul(mrb_state *mrb, mrb_value self)
{
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*!", &argv, &argc);
    if (argc == 0) return mrb_nil_value();
    // One nil anywhere makes the whole product nil, before any multiplication is done. This
    // differs from add and cross, which skip nil arguments.
    for (mrb_int i = 0; i < argc; i++)
        if (mrb_nil_p(argv[i])) return mrb_nil_value();
    // The running product starts from a copy, so with a single argument the caller does not get
    // that same object back.
    mrb_value acc = matrix_mul_copy(mrb, argv[0]);
    // A step that refuses its pair ends the whole product with nil; a partial product is never
    // returned.
    for (mrb_int i = 1; i < argc; i++)
        if (!matrix_mul_step(mrb, &acc, argv[i])) return mrb_nil_value();
    return acc;
}

// Folds the non-nil arguments left to right with step; nil when there are none or a step
// refuses its pair.
static mrb_value matrix_fold_args(mrb_state *mrb, bool (*step)(mrb_state *, mrb_value *, mrb_value))
{
    // For add(nil, a, nil, b) the fold starts with a and calls step once, with b. The step
    // receives the running value by pointer so that it can replace it.
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*!", &argv, &argc);
    mrb_value acc = mrb_nil_value();
    bool have_acc = false;
    for (mrb_int i = 0; i < argc; i++) {
        if (mrb_nil_p(argv[i])) continue;
        if (!have_acc) {
            // The first value is taken over as it is, without a copy or a type check. With only
            // one non-nil argument, the caller gets that very object back.
            acc = argv[i];
            have_acc = true;
            continue;
        }
        if (!step(mrb, &acc, argv[i])) return mrb_nil_value();
    }
    return acc;
}

static mrb_value matrix_add(mrb_state *mrb, mrb_value self)
{
    return matrix_fold_args(mrb, matrix_add_step);
}

// Leaves the argument's storage alone and returns a new vector, or nil when matrix_normalized
// reports failure.
static mrb_value matrix_normalize(mrb_state *mrb, mrb_value self)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    vector_values out;
    if (!matrix_normalized(mrb, v, &out)) return mrb_nil_value();
    return matrix_new_vector(mrb, out.c, out.n);
}

static mrb_value matrix_normalize_bang(mrb_state *mrb, mrb_value self)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    vector_values out;
    if (!matrix_normalized(mrb, v, &out)) return mrb_nil_value();
    // Reached only after the normalized values are complete in out, so the components are never
    // overwritten one by one while still being read. The caller gets the same object back.
    matrix_store_vector(mrb, v, out.c, out.n);
    return v;
}

// Uses the first two non-nil arguments and ignores any after them. With just one, that argument
// itself is returned, not a number. For (1, 2) and (3, 4) the result is 3 + 8 = 11.
static mrb_value matrix_dot(mrb_state *mrb, mrb_value self)
{
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*!", &argv, &argc);
    mrb_value picked[2];
    int count = 0;
    for (mrb_int i = 0; i < argc && count < 2; i++)
        if (!mrb_nil_p(argv[i])) picked[count++] = argv[i];
    if (count == 0) return mrb_nil_value();
    if (count == 1) return picked[0];
    // A size of 0 means the value is not a vector. Both sizes must agree before anything is read,
    // so a vec2 with a vec3 gives nil.
    int n = matrix_vector_size(mrb, picked[0]);
    if (!n || matrix_vector_size(mrb, picked[1]) != n) return mrb_nil_value();
    vector_values a = matrix_read_vector(mrb, picked[0], n), b = matrix_read_vector(mrb, picked[1], n);
    return mrb_float_value(mrb, matrix_dot_n(a.c, b.c, n));
}

// Folding means cross(a, b, c) is (a x b) x c. The cross product is not associative, so the
// argument order counts.
static mrb_value matrix_cross(mrb_state *mrb, mrb_value self)
{
    return matrix_fold_args(mrb, matrix_cross_step);
}

// Both arguments must be vectors of the same size, otherwise the answer is nil. Between (0, 0) and
// (3, 4) the sum is 9 + 16 = 25 and the distance is 5.
static mrb_value matrix_distance(mrb_state *mrb, mrb_value self)
{
    mrb_value a, b;
    mrb_get_args(mrb, "oo", &a, &b);
    int n = matrix_vector_size(mrb, a);
    if (!n || matrix_vector_size(mrb, b) != n) return mrb_nil_value();
    vector_values va = matrix_read_vector(mrb, a, n), vb = matrix_read_vector(mrb, b, n);
    // Squares are summed in double and only the root is narrowed to float, which avoids overflow
    // and extra rounding in the sum.
    double sum = 0.0;
    for (int i = 0; i < n; i++) {
        double d = (double)std::fabs(va.c[i] - vb.c[i]);
        sum += d * d;
    }
    return mrb_float_value(mrb, (float)std::sqrt(sum));
}

// There is no size check and no nil answer here: whatever matrix_determinant_value returns is
// wrapped as a Float.
static mrb_value matrix_determinant(mrb_state *mrb, mrb_value self)
{
    mrb_value m;
    mrb_get_args(mrb, "o", &m);
    return mrb_float_value(mrb, matrix_determinant_value(mrb, m));
}

static mrb_value matrix_inverse(mrb_state *mrb, mrb_value self)
{
    mrb_value m;
    mrb_get_args(mrb, "o", &m);
    int n = matrix_matrix_size(mrb, m);
    // The unsupported sizes raise, so they can be told apart from nil, which stands for a value of
    // another size or a matrix without an inverse.
    if (n == 3) mrb_raise(mrb, E_ARGUMENT_ERROR, "~inverse~ for ~mat3~ not implemented yet.");
    if (n == 4) mrb_raise(mrb, E_ARGUMENT_ERROR, "~inverse~ for ~mat4~ not implemented yet.");
    if (n != 2) return mrb_nil_value();
    matrix_values mv = matrix_read_matrix(mrb, m, 2);
    float a = mv.m[0][0], b = mv.m[0][1], c = mv.m[1][0], d = mv.m[1][1];
    float det = matrix_determinant_of(&mv);
    // Tested before the division below. The comparison is exact, so a determinant that is tiny but
    // not zero still goes through and gives very large entries.
    if (det == 0.0f) return mrb_nil_value();
    float r = 1.0f / det;
    // The 2x2 inverse swaps the diagonal, negates the other two entries and divides by the
    // determinant. For rows (1, 2) and (3, 4), det is -2 and r is -0.5, which gives rows (-2, 1)
    // and (1.5, -0.5).
    matrix_values out = {2, {{d * r, -r * b}, {-r * c, a * r}}};
    return matrix_new_matrix(mrb, &out);
}

// A value that does not hold Hash rows under 0, 1 and 2 has nothing to transpose: nil.
static mrb_value matrix_transpose(mrb_state *mrb, mrb_value self)
{
    mrb_value m;
    mrb_get_args(mrb, "o", &m);
    // The value must be known to be a Hash before its rows are looked up. The row check after it
    // makes a mat2 answer nil, since it has no row 2.
    if (!mrb_hash_p(m)) return mrb_nil_value();
    for (int i = 0; i < 3; i++)
        if (!mrb_hash_p(matrix_row(mrb, m, i))) return mrb_nil_value();
    matrix_values in = matrix_read_matrix(mrb, m, 3);
    // A separate output is needed: writing into the input would overwrite cells that are still to
    // be read from the other side of the diagonal.
    matrix_values out = {3, {}};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) out.m[i][j] = in.m[j][i];
    return matrix_new_matrix(mrb, &out);
}

static void matrix_define(mrb_state *mrb, struct RClass *mod, const char *name, mrb_func_t f, mrb_aspec aspec)
{
    mrb_define_class_method(mrb, mod, name, f, aspec);
    mrb_define_method(mrb, mod, name, f, aspec);
}

void ffi_init_matrix(mrb_state *mrb)
{
    // Has to come first, because the constructors registered below use the vector and matrix
    // classes and the symbols that matrix_init prepares.
    matrix_init(mrb);
    struct RClass *mod = mrb_define_module(mrb, "MatrixFunctions");
    // Natives registered with MRB_ARGS_ANY count their arguments themselves, either raising their
    // own message or, as in mul and add, accepting any number.
    matrix_define(mrb, mod, "vec2", matrix_vec2, MRB_ARGS_ANY());
    matrix_define(mrb, mod, "mat2", matrix_mat2, MRB_ARGS_ANY());
    matrix_define(mrb, mod, "vec3", matrix_vec3, MRB_ARGS_ANY());
    matrix_define(mrb, mod, "mat3", matrix_mat3, MRB_ARGS_ANY());
    matrix_define(mrb, mod, "vec4", matrix_vec4, MRB_ARGS_ANY());
    matrix_define(mrb, mod, "mat4", matrix_mat4, MRB_ARGS_ANY());
    matrix_define(mrb, mod, "mul", matrix_mul, MRB_ARGS_ANY());
    matrix_define(mrb, mod, "add", matrix_add, MRB_ARGS_ANY());
    matrix_define(mrb, mod, "normalize", matrix_normalize, MRB_ARGS_REQ(1));
    matrix_define(mrb, mod, "normalize!", matrix_normalize_bang, MRB_ARGS_REQ(1));
    matrix_define(mrb, mod, "dot", matrix_dot, MRB_ARGS_ANY());
    matrix_define(mrb, mod, "cross", matrix_cross, MRB_ARGS_ANY());
    matrix_define(mrb, mod, "distance", matrix_distance, MRB_ARGS_REQ(2));
    matrix_define(mrb, mod, "determinant", matrix_determinant, MRB_ARGS_REQ(1));
    matrix_define(mrb, mod, "inverse", matrix_inverse, MRB_ARGS_REQ(1));
    matrix_define(mrb, mod, "transpose", matrix_transpose, MRB_ARGS_REQ(1));
}

// ---- Random, Kernel#rand and the Array natives ------------------------------------------------

static const mrb_data_type random_mt_type = {"$mrb_i_mt_state", mrb_free};

static int64_t random_abs(int64_t v)
{
    // The smallest 64-bit value has no positive counterpart, and negating it would overflow, so it
    // maps to the largest one.
    if (v == INT64_MIN) return INT64_MAX;
    return v < 0 ? -v : v;
}

// Seed and max arguments: nil stays nil, Integers are taken, Floats truncated; the result is
// made non-negative. Anything else is a TypeError.
static mrb_value random_convert_integer(mrb_state *mrb, mrb_value v)
{
    // Undef is treated like nil, so callers need to test the result only for nil or Integer.
    if (mrb_nil_p(v) || mrb_undef_p(v)) return mrb_nil_value();
    if (mrb_integer_p(v)) return mrb_int_value(mrb, random_abs(mrb_integer(v)));
    if (mrb_float_p(v)) {
        double d = mrb_float(v);
        // NaN and the infinities have no integer value, so they must be turned away before the
        // conversion below. A finite -3.7 is truncated to -3 and becomes 3.
        if (std::isnan(d)) mrb_raise(mrb, mrb_class_get(mrb, "FloatDomainError"), "NaN");
        if (std::isinf(d)) mrb_raise(mrb, mrb_class_get(mrb, "FloatDomainError"), d < 0 ? "-Infinity" : "Infinity");
        return mrb_int_value(mrb, random_abs(random_double_to_int64(d)));
    }
    mrb_raisef(mrb, E_TYPE_ERROR, "can't convert %Y to Integer", v);
    // Not reached, since mrb_raisef does not return; it only gives the function a return value on
    // this path.
    return mrb_nil_value();
}

static random_mt_state *random_state_new(mrb_state *mrb)
{
    // Allocated with mrb_malloc because random_mt_type releases it with mrb_free when the owning
    // object is collected. The object it is attached to becomes the owner.
    random_mt_state *state = (random_mt_state *)mrb_malloc(mrb, sizeof(random_mt_state));
    state->next_index = RANDOM_MT_UNSEEDED;
    state->last_output = 0;
    state->seed = 0;
    // Bit 0 means that seed holds a seed actually used. While it is clear, srand reports 0 as the
    // previous seed.
    state->flags = 0;
    return state;
}

// Seeds the state; a nil seed takes the clock plus the generator's next output.
static int64_t random_seed_state(random_mt_state *state, mrb_value seed)
{
    int64_t value;
    if (mrb_nil_p(seed)) {
        // The draw comes from the old state, before reseeding. It makes two clock seedings within
        // the same second differ, where the time alone would give the same seed.
        uint32_t salt = random_genrand_int32(state);
        value = random_abs((int64_t)time(nullptr) + (int64_t)salt);
    } else {
        // The seed must already have been through random_convert_integer; mrb_integer does no type
        // check.
        value = mrb_integer(seed);
    }
    // Only the low 32 bits reach the generator, so seeds 1 and 4294967297 start the same sequence.
    // The full value is still returned for the caller to record.
    random_init_genrand(state, (uint32_t)((uint64_t)value & 0xffffffffu));
    return value;
}

// The state behind a Random. An object made by Random.allocate, or copied by dup, has none
// yet: it gets a fresh never-seeded generator rather than a null dereference.
static random_mt_state *random_get_state(mrb_state *mrb, mrb_value obj)
{
    // A null type means no state was ever attached. The class test keeps other classes'
    // uninitialized data objects from being turned into generators.
    if (mrb_data_p(obj) && DATA_TYPE(obj) == nullptr) {
        struct RClass *random_class = mrb_class_get(mrb, "Random");
        if (mrb_obj_is_kind_of(mrb, obj, random_class)) {
            DATA_PTR(obj) = nullptr;
            mrb_data_init(obj, random_state_new(mrb), &random_mt_type);
        }
    }
    // Raises a TypeError for anything that is not a Random with this data type, such as a String
    // passed to shuffle. Only after this may the pointer be cast.
    mrb_data_check_type(mrb, obj, &random_mt_type);
    random_mt_state *state = (random_mt_state *)DATA_PTR(obj);
    if (!state) {
        state = random_state_new(mrb);
        DATA_PTR(obj) = state;
    }
    return state;
}

// The two names, interned once per interpreter: interning a name the build did not pre-intern
// scans mruby 3.1's symbol table, far too slow for every call of rand.
static mrb_state *random_symbols_for;
// Symbol numbers belong to one interpreter, so both are valid only for the one recorded in
// random_symbols_for.
static mrb_sym random_sym_random;
static mrb_sym random_sym_default;

static void random_intern_symbols(mrb_state *mrb)
{
    random_symbols_for = mrb;
    random_sym_random = mrb_intern_lit(mrb, "Random");
    random_sym_default = mrb_intern_lit(mrb, "DEFAULT");
}

static mrb_value random_default(mrb_state *mrb)
{
    // If a different interpreter is running, the cached symbols could name something else there,
    // so they are interned again.
    if (random_symbols_for != mrb) random_intern_symbols(mrb);
    // The constants are looked up on each call and not cached, so assigning a new Random::DEFAULT
    // changes what Kernel#rand draws from.
    mrb_value random_const = mrb_const_get(mrb, mrb_obj_value(mrb->object_class), random_sym_random);
    if (!mrb_class_p(random_const) && !mrb_module_p(random_const))
        mrb_raise(mrb, E_TYPE_ERROR, "constant look-up for non class/module");
    return mrb_const_get(mrb, random_const, random_sym_default);
}

static mrb_value random_rand_with(mrb_state *mrb, mrb_value obj, mrb_value max_arg)
{
    // Converted before anything is drawn, so a bad argument raises without advancing the
    // generator.
    mrb_value max = random_convert_integer(mrb, max_arg);
    random_mt_state *state = random_get_state(mrb, obj);
    // Exactly one output is used whether an Integer or a Float is returned, so the sequence
    // advances equally for both.
    uint32_t output = random_genrand_int32(state);
    // A max of 1 or more gives an Integer from 0 to max - 1: output 10 with max 6 gives 4. A
    // negative max was made positive, so -6 acts as 6. Nil and 0 fall through to the Float, as
    // does 0.5, which truncates to 0.
    if (mrb_integer_p(max) && mrb_integer(max) >= 1) {
        return mrb_int_value(mrb, (mrb_int)((uint64_t)output % (uint64_t)mrb_integer(max)));
    }
    // Dividing by the largest 32-bit output makes both ends reachable: output 0 gives 0.0 and
    // output 4294967295 gives 1.0.
    double f = (double)output * (1.0 / 4294967295.0);
    state->last_output = f;
    return mrb_float_value(mrb, f);
}

static mrb_value random_srand_with(mrb_state *mrb, mrb_value obj, mrb_value seed_arg)
{
    mrb_value seed = random_convert_integer(mrb, seed_arg);
    random_mt_state *state = random_get_state(mrb, obj);
    // Read before the next line overwrites it. After srand(5), a call of srand(9) returns 5; a
    // state that was never seeded returns 0.
    int64_t previous = (state->flags & 1) ? state->seed : 0;
    state->seed = random_seed_state(state, seed);
    state->flags |= 1;
    return mrb_int_value(mrb, (mrb_int)previous);
}

static mrb_value random_initialize(mrb_state *mrb, mrb_value self)
{
    mrb_value seed_arg = mrb_nil_value();
    mrb_get_args(mrb, "|o", &seed_arg);
    // The conversion can raise, so it is done before the old state is freed; a bad seed then
    // leaves an existing generator intact.
    mrb_value seed = random_convert_integer(mrb, seed_arg);
    // Calling initialize again on the same object would otherwise leak its first state.
    if (DATA_PTR(self)) mrb_free(mrb, DATA_PTR(self));
    // Cleared before the allocation below, which can raise or run the collector. A pointer left
    // behind would then refer to freed memory and be freed a second time.
    DATA_PTR(self) = nullptr;
    random_mt_state *state = random_state_new(mrb);
    // Attached before it is seeded, so the object already owns the state.
    mrb_data_init(self, state, &random_mt_type);
    state->seed = random_seed_state(state, seed);
    state->flags |= 1;
    return self;
}

// Draws from the receiver's own generator, leaving Random::DEFAULT's sequence where it was.
static mrb_value random_rand(mrb_state *mrb, mrb_value self)
{
    mrb_value max = mrb_nil_value();
    mrb_get_args(mrb, "|o", &max);
    return random_rand_with(mrb, self, max);
}

static mrb_value random_srand(mrb_state *mrb, mrb_value self)
{
    mrb_value seed = mrb_nil_value();
    mrb_get_args(mrb, "|o", &seed);
    return random_srand_with(mrb, self, seed);
}

// Ignores self and draws from Random::DEFAULT, so it can also serve as the class method
// Random.rand. Both then share one sequence.
static mrb_value random_kernel_rand(mrb_state *mrb, mrb_value self)
{
    mrb_value max = mrb_nil_value();
    mrb_get_args(mrb, "|o", &max);
    return random_rand_with(mrb, random_default(mrb), max);
}

static mrb_value random_kernel_srand(mrb_state *mrb, mrb_value self)
{
    mrb_value seed = mrb_nil_value();
    mrb_get_args(mrb, "|o", &seed);
    return random_srand_with(mrb, random_default(mrb), seed);
}

// The optional Random argument of the Array natives, Random::DEFAULT when absent.
static random_mt_state *random_array_generator(mrb_state *mrb)
{
    mrb_value generator = mrb_nil_value();
    // Reads the arguments of the Ruby method now running, so the Array natives call this helper in
    // place of their own mrb_get_args.
    mrb_get_args(mrb, "|o", &generator);
    if (mrb_nil_p(generator)) generator = random_default(mrb);
    return random_get_state(mrb, generator);
}

static void random_shuffle_in_place(mrb_state *mrb, mrb_value ary, random_mt_state *state)
{
    mrb_int i = RARRAY_LEN(ary);
    // With fewer than two elements there is nothing to swap, and no number is drawn.
    if (i <= 1) return;
    // Raises on a frozen array and gives an array with shared storage a buffer of its own. It must
    // come before the pointer is taken, because the buffer can move.
    mrb_ary_modify(mrb, mrb_ary_ptr(ary));
    mrb_value *ptr = RARRAY_PTR(ary);
    while (i > 1) {
        // Picks from the i elements not yet placed and moves the pick to the end of that part.
        // With i = 5 and output 12, j is 2, so slots 4 and 2 are swapped. j may equal the last
        // slot, which lets an element stay where it is.
        mrb_int j = (mrb_int)(random_genrand_int32(state) % (uint64_t)i);
        i--;
        mrb_value tmp = ptr[i];
        ptr[i] = ptr[j];
        ptr[j] = tmp;
    }
}

static mrb_value random_array_shuffle_bang(mrb_state *mrb, mrb_value self)
{
    random_mt_state *state = random_array_generator(mrb);
    random_shuffle_in_place(mrb, self, state);
    return self;
}

// Shuffles a shallow copy and leaves the receiver's order alone. From the same generator state it
// gives the same order as shuffle!, since both use one helper.
static mrb_value random_array_shuffle(mrb_state *mrb, mrb_value self)
{
    random_mt_state *state = random_array_generator(mrb);
    mrb_value copy = mrb_ary_new_from_values(mrb, RARRAY_LEN(self), RARRAY_PTR(self));
    random_shuffle_in_place(mrb, copy, state);
    return copy;
}

static mrb_value random_array_sample(mrb_state *mrb, mrb_value self)
{
    random_mt_state *state = random_array_generator(mrb);
    mrb_int len = RARRAY_LEN(self);
    // Comes before the modulo, which would divide by zero for an empty array. The generator
    // argument has been checked by then, but no number is drawn.
    if (len == 0) return mrb_nil_value();
    return mrb_ary_ref(mrb, self, (mrb_int)(random_genrand_int32(state) % (uint64_t)len));
}

void random_define_natives(mrb_state *mrb)
{
    struct RClass *random_class = mrb_define_class(mrb, "Random", mrb->object_class);
    // Makes new instances data objects that can carry the generator state. It has to be set before
    // the default instance is created below.
    MRB_SET_INSTANCE_TT(random_class, MRB_TT_DATA);
    mrb_define_method(mrb, mrb->kernel_module, "rand", random_kernel_rand, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, mrb->kernel_module, "srand", random_kernel_srand, MRB_ARGS_OPT(1));
    // The Kernel functions are reused here, so Random.rand and a plain rand both draw from
    // Random::DEFAULT.
    mrb_define_class_method(mrb, random_class, "rand", random_kernel_rand, MRB_ARGS_OPT(1));
    mrb_define_class_method(mrb, random_class, "srand", random_kernel_srand, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, random_class, "initialize", random_initialize, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, random_class, "rand", random_rand, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, random_class, "srand", random_srand, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, mrb->array_class, "shuffle", random_array_shuffle, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, mrb->array_class, "shuffle!", random_array_shuffle_bang, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, mrb->array_class, "sample", random_array_sample, MRB_ARGS_OPT(1));
    // Runs the initialize registered above, so that must be defined already. Without a seed
    // argument, the default generator is seeded from the clock.
    mrb_value default_random = mrb_obj_new(mrb, random_class, 0, nullptr);
    mrb_define_const(mrb, random_class, "DEFAULT", default_random);
    // Fills the symbol cache during setup, so the first call of rand does not pay for the
    // interning.
    random_intern_symbols(mrb);
}

void random_install(mrb_state *mrb)
{
    mrb_value object = mrb_obj_value(mrb->object_class);
    mrb_sym name = mrb_intern_lit(mrb, "Random");
    // The stock class keeps its own data type; a fresh class is the only way to replace it.
    if (mrb_const_defined_at(mrb, object, name)) mrb_const_remove(mrb, object, name);
    // The objects created during setup are released from the arena afterwards. The class and its
    // DEFAULT instance stay alive because constants refer to them.
    int arena = mrb_gc_arena_save(mrb);
    random_define_natives(mrb);
    mrb_gc_arena_restore(mrb, arena);
}
