// Hash#hash over keys and values, consistent with Hash#eql?.
//
// eql? on Hashes compares the entries regardless of order, so the entries' codes are combined
// with a sum (order-free); Arrays compare element by element, so their codes are combined in
// order. Immediate values, Strings and plain Hashes and Arrays are hashed here without calling
// Ruby; any other value answers through its own `hash` method.
#include "natives/hash_code.h"

#include <cstring>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

static uint64_t hash_code_mix(uint64_t h)
{
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h;
}

static uint64_t hash_code_bytes(const char *p, mrb_int len)
{
    uint64_t h = 0xcbf29ce484222325ULL;
    for (mrb_int i = 0; i < len; i++) {
        h ^= (unsigned char)p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

static uint64_t hash_code_float(mrb_float f)
{
    if (f == 0.0) f = 0.0;   // 0.0 and -0.0 are eql?
    uint64_t bits;
    memcpy(&bits, &f, sizeof bits);
    return hash_code_mix(bits ^ 0x5555555555555555ULL);
}

struct hash_code_walk {
    int depth;
    uint64_t sum;
};

static int hash_code_pair(mrb_state *mrb, mrb_value key, mrb_value val, void *data)
{
    hash_code_walk *walk = (hash_code_walk *)data;
    uint64_t k = hash_code_of(mrb, key, walk->depth + 1);
    uint64_t v = hash_code_of(mrb, val, walk->depth + 1);
    walk->sum += hash_code_mix(k * 31 + hash_code_mix(v));
    return 0;
}

static uint64_t hash_code_hash(mrb_state *mrb, mrb_value hash, int depth)
{
    hash_code_walk walk = {depth, 0};
    mrb_hash_foreach(mrb, mrb_hash_ptr(hash), hash_code_pair, &walk);
    return hash_code_mix(walk.sum ^ ((uint64_t)mrb_hash_size(mrb, hash) << 1) ^ 0x4d);
}

static uint64_t hash_code_array(mrb_state *mrb, mrb_value ary, int depth)
{
    uint64_t h = 0xa5 + (uint64_t)RARRAY_LEN(ary);
    // The length is read every step: an element's own hash method may change the Array.
    for (mrb_int i = 0; i < RARRAY_LEN(ary); i++)
        h = hash_code_mix(h * 31 + hash_code_of(mrb, RARRAY_PTR(ary)[i], depth + 1));
    return h;
}

uint64_t hash_code_of(mrb_state *mrb, mrb_value v, int depth)
{
    if (depth > HASH_CODE_MAX_DEPTH) return 0x1234;
    switch (mrb_type(v)) {
    case MRB_TT_FALSE: return mrb_nil_p(v) ? 0x11 : 0x22;
    case MRB_TT_TRUE: return 0x33;
    case MRB_TT_SYMBOL: return hash_code_mix((uint64_t)mrb_symbol(v) ^ 0x7777);
    case MRB_TT_INTEGER: return hash_code_mix((uint64_t)mrb_integer(v));
    case MRB_TT_FLOAT: return hash_code_float(mrb_float(v));
    case MRB_TT_STRING: return hash_code_bytes(RSTRING_PTR(v), RSTRING_LEN(v));
    default: break;
    }
    // Subclasses may define their own eql? and hash: ask them.
    if (mrb_hash_p(v) && mrb_obj_class(mrb, v) == mrb->hash_class) return hash_code_hash(mrb, v, depth);
    if (mrb_array_p(v) && mrb_obj_class(mrb, v) == mrb->array_class) return hash_code_array(mrb, v, depth);
    mrb_value code = mrb_funcall_argv(mrb, v, mrb_intern_lit(mrb, "hash"), 0, nullptr);
    if (mrb_integer_p(code)) return hash_code_mix((uint64_t)mrb_integer(code));
    if (mrb_float_p(code)) return hash_code_float(mrb_float(code));
    return 0;
}

static mrb_value hash_code_hash_method(mrb_state *mrb, mrb_value self)
{
    uint64_t h = hash_code_hash(mrb, self, 0);
    // The interpreter uses 32 bits of the code; keep it an immediate Integer.
    return mrb_int_value(mrb, (mrb_int)(h >> 34));
}

void hash_code_install(mrb_state *mrb)
{
    RClass *hash = mrb->hash_class;
    if (!mrb_obj_respond_to(mrb, hash, mrb_intern_lit(mrb, "__original_hash__")))
        mrb_define_alias(mrb, hash, "__original_hash__", "hash");
    mrb_define_method(mrb, hash, "hash", hash_code_hash_method, MRB_ARGS_NONE());
}
