// MT19937 behind Kernel#rand, Kernel#srand, Random and Array#shuffle.
#include "geometry/random.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/variable.h>

static const mrb_data_type random_mt_type = {"$mrb_i_mt_state", mrb_free};

void random_init_genrand(random_mt_state *state, uint32_t seed)
{
    state->words[0] = seed;
    for (uint32_t i = 1; i < RANDOM_MT_N; i++) {
        uint32_t prev = (uint32_t)state->words[i - 1];
        state->words[i] = (uint32_t)(1812433253u * (prev ^ (prev >> 30)) + i);
    }
    state->next_index = RANDOM_MT_N;
}

static void random_twist(random_mt_state *state)
{
    const uint32_t upper = 0x80000000u, lower = 0x7fffffffu, matrix_a = 0x9908b0dfu;
    for (int i = 0; i < RANDOM_MT_N; i++) {
        uint32_t y = ((uint32_t)state->words[i] & upper) | ((uint32_t)state->words[(i + 1) % RANDOM_MT_N] & lower);
        uint32_t next = (uint32_t)state->words[(i + 397) % RANDOM_MT_N] ^ (y >> 1);
        if (y & 1u) next ^= matrix_a;
        state->words[i] = next;
    }
    state->next_index = 0;
}

uint32_t random_genrand_int32(random_mt_state *state)
{
    if (state->next_index == RANDOM_MT_UNSEEDED) random_init_genrand(state, 5489u);
    if (state->next_index >= RANDOM_MT_N) random_twist(state);
    uint32_t y = (uint32_t)state->words[state->next_index++];
    y ^= (y >> 11);
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= (y >> 18);
    state->last_output = y;
    return y;
}

int64_t random_double_to_int64(double d)
{
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return (int64_t)d;
}

static int64_t random_abs(int64_t v)
{
    if (v == INT64_MIN) return INT64_MAX;
    return v < 0 ? -v : v;
}

// Seed and max arguments: nil stays nil, Integers are taken, Floats truncated; the result is
// made non-negative. Anything else is a TypeError.
static mrb_value random_convert_integer(mrb_state *mrb, mrb_value v)
{
    if (mrb_nil_p(v) || mrb_undef_p(v)) return mrb_nil_value();
    if (mrb_integer_p(v)) return mrb_int_value(mrb, random_abs(mrb_integer(v)));
    if (mrb_float_p(v)) {
        double d = mrb_float(v);
        if (std::isnan(d)) mrb_raise(mrb, mrb_class_get(mrb, "FloatDomainError"), "NaN");
        if (std::isinf(d)) mrb_raise(mrb, mrb_class_get(mrb, "FloatDomainError"), d < 0 ? "-Infinity" : "Infinity");
        return mrb_int_value(mrb, random_abs(random_double_to_int64(d)));
    }
    mrb_raisef(mrb, E_TYPE_ERROR, "can't convert %Y to Integer", v);
    return mrb_nil_value();
}

static random_mt_state *random_state_new(mrb_state *mrb)
{
    random_mt_state *state = (random_mt_state *)mrb_malloc(mrb, sizeof(random_mt_state));
    state->next_index = RANDOM_MT_UNSEEDED;
    state->last_output = 0;
    state->seed = 0;
    state->flags = 0;
    return state;
}

// Seeds the state; a nil seed takes the clock plus the generator's next output.
static int64_t random_seed_state(random_mt_state *state, mrb_value seed)
{
    int64_t value;
    if (mrb_nil_p(seed)) {
        uint32_t salt = random_genrand_int32(state);
        value = random_abs((int64_t)time(nullptr) + (int64_t)salt);
    } else {
        value = mrb_integer(seed);
    }
    random_init_genrand(state, (uint32_t)((uint64_t)value & 0xffffffffu));
    return value;
}

// The state behind a Random. An object made by Random.allocate, or copied by dup, has none
// yet: it gets a fresh never-seeded generator rather than a null dereference.
static random_mt_state *random_get_state(mrb_state *mrb, mrb_value obj)
{
    if (mrb_data_p(obj) && DATA_TYPE(obj) == nullptr) {
        struct RClass *random_class = mrb_class_get(mrb, "Random");
        if (mrb_obj_is_kind_of(mrb, obj, random_class)) {
            DATA_PTR(obj) = nullptr;
            mrb_data_init(obj, random_state_new(mrb), &random_mt_type);
        }
    }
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
    if (random_symbols_for != mrb) random_intern_symbols(mrb);
    mrb_value random_const = mrb_const_get(mrb, mrb_obj_value(mrb->object_class), random_sym_random);
    if (!mrb_class_p(random_const) && !mrb_module_p(random_const))
        mrb_raise(mrb, E_TYPE_ERROR, "constant look-up for non class/module");
    return mrb_const_get(mrb, random_const, random_sym_default);
}

static mrb_value random_rand_with(mrb_state *mrb, mrb_value obj, mrb_value max_arg)
{
    mrb_value max = random_convert_integer(mrb, max_arg);
    random_mt_state *state = random_get_state(mrb, obj);
    uint32_t output = random_genrand_int32(state);
    if (mrb_integer_p(max) && mrb_integer(max) >= 1) {
        return mrb_int_value(mrb, (mrb_int)((uint64_t)output % (uint64_t)mrb_integer(max)));
    }
    double f = (double)output * (1.0 / 4294967295.0);
    state->last_output = f;
    return mrb_float_value(mrb, f);
}

static mrb_value random_srand_with(mrb_state *mrb, mrb_value obj, mrb_value seed_arg)
{
    mrb_value seed = random_convert_integer(mrb, seed_arg);
    random_mt_state *state = random_get_state(mrb, obj);
    int64_t previous = (state->flags & 1) ? state->seed : 0;
    state->seed = random_seed_state(state, seed);
    state->flags |= 1;
    return mrb_int_value(mrb, (mrb_int)previous);
}

static mrb_value random_initialize(mrb_state *mrb, mrb_value self)
{
    mrb_value seed_arg = mrb_nil_value();
    mrb_get_args(mrb, "|o", &seed_arg);
    mrb_value seed = random_convert_integer(mrb, seed_arg);
    if (DATA_PTR(self)) mrb_free(mrb, DATA_PTR(self));
    DATA_PTR(self) = nullptr;
    random_mt_state *state = random_state_new(mrb);
    mrb_data_init(self, state, &random_mt_type);
    state->seed = random_seed_state(state, seed);
    state->flags |= 1;
    return self;
}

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
    mrb_get_args(mrb, "|o", &generator);
    if (mrb_nil_p(generator)) generator = random_default(mrb);
    return random_get_state(mrb, generator);
}

static void random_shuffle_in_place(mrb_state *mrb, mrb_value ary, random_mt_state *state)
{
    mrb_int i = RARRAY_LEN(ary);
    if (i <= 1) return;
    mrb_ary_modify(mrb, mrb_ary_ptr(ary));
    mrb_value *ptr = RARRAY_PTR(ary);
    while (i > 1) {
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
    if (len == 0) return mrb_nil_value();
    return mrb_ary_ref(mrb, self, (mrb_int)(random_genrand_int32(state) % (uint64_t)len));
}

void random_define_natives(mrb_state *mrb)
{
    struct RClass *random_class = mrb_define_class(mrb, "Random", mrb->object_class);
    MRB_SET_INSTANCE_TT(random_class, MRB_TT_DATA);
    mrb_define_method(mrb, mrb->kernel_module, "rand", random_kernel_rand, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, mrb->kernel_module, "srand", random_kernel_srand, MRB_ARGS_OPT(1));
    mrb_define_class_method(mrb, random_class, "rand", random_kernel_rand, MRB_ARGS_OPT(1));
    mrb_define_class_method(mrb, random_class, "srand", random_kernel_srand, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, random_class, "initialize", random_initialize, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, random_class, "rand", random_rand, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, random_class, "srand", random_srand, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, mrb->array_class, "shuffle", random_array_shuffle, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, mrb->array_class, "shuffle!", random_array_shuffle_bang, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, mrb->array_class, "sample", random_array_sample, MRB_ARGS_OPT(1));
    mrb_value default_random = mrb_obj_new(mrb, random_class, 0, nullptr);
    mrb_define_const(mrb, random_class, "DEFAULT", default_random);
    random_intern_symbols(mrb);
}

void random_install(mrb_state *mrb)
{
    mrb_value object = mrb_obj_value(mrb->object_class);
    mrb_sym name = mrb_intern_lit(mrb, "Random");
    // The stock class keeps its own data type; a fresh class is the only way to replace it.
    if (mrb_const_defined_at(mrb, object, name)) mrb_const_remove(mrb, object, name);
    int arena = mrb_gc_arena_save(mrb);
    random_define_natives(mrb);
    mrb_gc_arena_restore(mrb, arena);
}
