// Hash property accessors. Games treat Hashes as objects ({x: 1}.x, h.w = 64): the primitive
// keys get native readers and writers at boot, any other name gets them on first use through
// method_missing, so later calls go straight to a native. Natives read their arguments first
// and raise last (mruby raises by longjmp).
#include "natives/hash_ext.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/proc.h>
#include <mruby/string.h>

#include <utility>

const char *const hash_property_key_names[HASH_PROPERTY_KEY_COUNT] = {
    "x", "y", "dx", "dy", "x2", "y2", "x3", "y3", "w", "h",
    "text", "size_enum", "size_px", "alignment_enum", "vertical_alignment_enum", "pos", "z",
    "r", "g", "b", "a", "font",
    "tile_x", "tile_y", "tile_w", "tile_h", "source_x", "source_y", "source_w", "source_h",
    "flip_horizontally", "flip_vertically", "angle_anchor_x", "angle_anchor_y",
    "angle", "angle_x", "angle_y", "blendmode_enum", "at", "path", "anchor_x", "anchor_y",
    "s", "id", "area", "hypotenuse",
};

static mrb_sym hash_property_keys[HASH_PROPERTY_KEY_COUNT];
static struct RClass *hash_ext_class;
static mrb_sym hash_sym_original_method_missing, hash_sym_to_enum;

size_t hash_ext_getter_key_len(const char *name, size_t len)
{
    if (len > 1 && name[len - 1] == '_') {
        return len - 1;
    }
    return len;
}

// ---- readers and writers of the primitive keys ---------------------------------------------

// A property read: games' Hashes are small and keyed by Symbols, so the key is found by a
// direct scan of the entry array; a missing key or an indexed Hash takes the interpreter's
// lookup, which also answers the default.
static inline mrb_value hash_fast_get(mrb_state *mrb, mrb_value self, mrb_sym key)
{
    mrb_value *slot = ruby_hash_symbol_slot(self, key);
    return slot ? *slot : mrb_hash_get(mrb, self, mrb_symbol_value(key));
}

// A property write: an existing key of an unfrozen unindexed Hash is overwritten in place (with
// the collector's write barrier, as Hash#[]= does); anything else goes through Hash#[]=, which
// adds the key or raises for a frozen Hash.
static inline mrb_value hash_fast_set(mrb_state *mrb, mrb_value self, mrb_sym key, mrb_value value)
{
    struct RHash *h = mrb_hash_ptr(self);
    mrb_value *slot = MRB_FROZEN_P(h) ? nullptr : ruby_hash_symbol_slot(self, key);
    if (!slot) {
        mrb_hash_set(mrb, self, mrb_symbol_value(key), value);
        return value;
    }
    *slot = value;
    mrb_field_write_barrier_value(mrb, (struct RBasic *)h, value);
    return value;
}

// One native per key: the key is a compile-time index into the interned symbols, and the
// readers are defined as taking no arguments, so the VM checks the count and a property access
// is one scan with no argument parsing.
template <int I>
static mrb_value hash_key_get(mrb_state *mrb, mrb_value self)
{
    return hash_fast_get(mrb, self, hash_property_keys[I]);
}

template <int I>
static mrb_value hash_key_set(mrb_state *mrb, mrb_value self)
{
    return hash_fast_set(mrb, self, hash_property_keys[I], mrb_get_arg1(mrb));
}

struct hash_key_natives {
    mrb_func_t get[HASH_PROPERTY_KEY_COUNT];
    mrb_func_t set[HASH_PROPERTY_KEY_COUNT];
};

template <int... I>
static constexpr hash_key_natives hash_key_natives_table(std::integer_sequence<int, I...>)
{
    return {{hash_key_get<I>...}, {hash_key_set<I>...}};
}

static constexpr hash_key_natives hash_natives = hash_key_natives_table(std::make_integer_sequence<int, HASH_PROPERTY_KEY_COUNT>{});


static int hash_key_index(const char *name)
{
    for (int i = 0; i < HASH_PROPERTY_KEY_COUNT; i++) {
        if (SDL_strcmp(hash_property_key_names[i], name) == 0) {
            return i;
        }
    }
    return -1;
}

// ---- run-time accessors --------------------------------------------------------------------

// The first HASH_DYNAMIC_SLOTS run-time keys get natives of their own, like the primitive keys:
// slot S reads and writes hash_dynamic_keys[S], filled as names are first used (per boot).
enum { HASH_DYNAMIC_SLOTS = 256 };
static mrb_sym hash_dynamic_keys[HASH_DYNAMIC_SLOTS];
static int hash_dynamic_used;

struct hash_key_natives_dynamic {
    mrb_func_t get[HASH_DYNAMIC_SLOTS];
    mrb_func_t set[HASH_DYNAMIC_SLOTS];
};

template <int S>
static mrb_value hash_slot_get(mrb_state *mrb, mrb_value self)
{
    return hash_fast_get(mrb, self, hash_dynamic_keys[S]);
}

template <int S>
static mrb_value hash_slot_set(mrb_state *mrb, mrb_value self)
{
    return hash_fast_set(mrb, self, hash_dynamic_keys[S], mrb_get_arg1(mrb));
}

template <int... S>
static constexpr hash_key_natives_dynamic hash_slot_natives_table(std::integer_sequence<int, S...>)
{
    return {{hash_slot_get<S>...}, {hash_slot_set<S>...}};
}

static constexpr hash_key_natives_dynamic hash_slot_natives = hash_slot_natives_table(std::make_integer_sequence<int, HASH_DYNAMIC_SLOTS>{});

// Beyond the slots, a run-time accessor is a native closure whose one captured value is the key.
static mrb_value hash_dynamic_get(mrb_state *mrb, mrb_value self)
{
    // The VM checks the argument count of natives only, not of closures; this raises for any.
    if (mrb_get_argc(mrb) != 0) mrb_get_args(mrb, "");
    mrb_value key = mrb_proc_cfunc_env_get(mrb, 0);
    return hash_fast_get(mrb, self, mrb_symbol(key));
}

static mrb_value hash_dynamic_set(mrb_state *mrb, mrb_value self)
{
    mrb_value value = mrb_get_arg1(mrb);
    return hash_fast_set(mrb, self, mrb_symbol(mrb_proc_cfunc_env_get(mrb, 0)), value);
}

// The slot already holding this key, else a new one; -1 when all are taken.
static int hash_dynamic_slot(mrb_sym key)
{
    for (int s = 0; s < hash_dynamic_used; s++)
        if (hash_dynamic_keys[s] == key) return s;
    if (hash_dynamic_used == HASH_DYNAMIC_SLOTS) return -1;
    hash_dynamic_keys[hash_dynamic_used] = key;
    return hash_dynamic_used++;
}

static void hash_define_closure(mrb_state *mrb, mrb_sym method_name, bool setter, mrb_sym key)
{
    int slot = hash_dynamic_slot(key);
    if (slot >= 0) {
        if (setter) mrb_define_method_id(mrb, hash_ext_class, method_name, hash_slot_natives.set[slot], MRB_ARGS_REQ(1));
        else mrb_define_method_id(mrb, hash_ext_class, method_name, hash_slot_natives.get[slot], MRB_ARGS_NONE());
        return;
    }
    mrb_value captured = mrb_symbol_value(key);
    struct RProc *proc = mrb_proc_new_cfunc_with_env(mrb, setter ? hash_dynamic_set : hash_dynamic_get, 1, &captured);
    mrb_method_t method;
    MRB_METHOD_FROM_PROC(method, proc);
    mrb_define_method_raw(mrb, hash_ext_class, method_name, method);
}

// Defines the reader `name` (reading the key of hash_ext_getter_key_len) and answers its value.
static mrb_value hash_define_getter(mrb_state *mrb, mrb_value self, mrb_sym name)
{
    mrb_int len = 0;
    const char *text = mrb_sym_name_len(mrb, name, &len);
    size_t key_len = hash_ext_getter_key_len(text, (size_t)len);
    mrb_sym key = key_len == (size_t)len ? name : mrb_intern(mrb, text, key_len);
    hash_define_closure(mrb, name, false, key);
    return mrb_hash_get(mrb, self, mrb_symbol_value(key));
}

// Defines the writer `name` storing under the name less its last character, and stores value.
static mrb_value hash_define_setter(mrb_state *mrb, mrb_value self, mrb_sym name, mrb_value value)
{
    mrb_int len = 0;
    const char *text = mrb_sym_name_len(mrb, name, &len);
    mrb_sym key = mrb_intern(mrb, text, (size_t)(len - 1));
    hash_define_closure(mrb, name, true, key);
    mrb_hash_set(mrb, self, mrb_symbol_value(key), value);
    return value;
}

static mrb_value hash_call_original_method_missing(mrb_state *mrb, mrb_value self, mrb_value name,
                                                   const mrb_value *args, mrb_int argc, mrb_value block)
{
    mrb_value all = mrb_ary_new_capa(mrb, argc + 1);
    mrb_ary_push(mrb, all, name);
    for (mrb_int i = 0; i < argc; i++) {
        mrb_ary_push(mrb, all, args[i]);
    }
    return mrb_funcall_with_block(mrb, self, hash_sym_original_method_missing, RARRAY_LEN(all), RARRAY_PTR(all), block);
}

static mrb_value hash_method_missing(mrb_state *mrb, mrb_value self)
{
    mrb_value name, block = mrb_nil_value();
    const mrb_value *args = nullptr;
    mrb_int argc = 0;
    mrb_get_args(mrb, "o|*&", &name, &args, &argc, &block);
    if (!mrb_symbol_p(name) || !mrb_nil_p(block) || argc >= 2) {
        return hash_call_original_method_missing(mrb, self, name, args, argc, block);
    }
    mrb_int len = 0;
    const char *text = mrb_sym_name_len(mrb, mrb_symbol(name), &len);
    char last = len > 0 ? text[len - 1] : '\0';
    if (len == 0 || last == '?' || last == '!') {
        return hash_call_original_method_missing(mrb, self, name, args, argc, block);
    }
    if (argc == 1) {
        if (last == '=' && len > 1) {
            return hash_define_setter(mrb, self, mrb_symbol(name), args[0]);
        }
        return hash_call_original_method_missing(mrb, self, name, args, argc, block);
    }
    return hash_define_getter(mrb, self, mrb_symbol(name));
}

static void hash_raise_expects(mrb_state *mrb, const char *method, const char *expected, mrb_value got)
{
    mrb_value shown = mrb_obj_as_string(mrb, got);
    mrb_value message = mrb_format(mrb, "~Hash::%s~ expects %s, but received %v.", method, expected, shown);
    mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_TYPE_ERROR, message));
}

static mrb_value hash_get_hash_property(mrb_state *mrb, mrb_value self)
{
    mrb_value name = mrb_get_arg1(mrb);
    if (!mrb_symbol_p(name)) {
        hash_raise_expects(mrb, "__get_hash_property__", "a symbol", name);
    }
    return hash_define_getter(mrb, self, mrb_symbol(name));
}

static mrb_value hash_set_hash_property(mrb_state *mrb, mrb_value self)
{
    mrb_value name, value;
    mrb_get_args(mrb, "oo", &name, &value);
    if (!mrb_symbol_p(name)) {
        hash_raise_expects(mrb, "__set_hash_property__", "a symbol", name);
    }
    mrb_int len = 0;
    mrb_sym_name_len(mrb, mrb_symbol(name), &len);
    if (len < 2) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "~Hash::__set_hash_property__~ expects a writer name such as :x=, but received %v.", name);
    }
    return hash_define_setter(mrb, self, mrb_symbol(name), value);
}

// ---- Hash.merge and friends ----------------------------------------------------------------

static void hash_check_hash(mrb_state *mrb, const char *method, mrb_value value)
{
    if (!mrb_hash_p(value)) {
        hash_raise_expects(mrb, method, "a hash", value);
    }
}

static void hash_merge_into(mrb_state *mrb, mrb_value target, mrb_value source, mrb_value block)
{
    if (mrb_nil_p(block)) {
        mrb_hash_merge(mrb, target, source);
        return;
    }
    mrb_value keys = mrb_hash_keys(mrb, source);
    int arena = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        mrb_value key = RARRAY_PTR(keys)[i];
        mrb_value value = mrb_hash_get(mrb, source, key);
        if (mrb_hash_key_p(mrb, target, key)) {
            mrb_value args[3] = {key, mrb_hash_get(mrb, target, key), value};
            value = mrb_yield_argv(mrb, block, 3, args);
        }
        mrb_hash_set(mrb, target, key, value);
        mrb_gc_arena_restore(mrb, arena);
    }
}

static mrb_value hash_s_merge(mrb_state *mrb, mrb_value klass)
{
    mrb_value a, b, block = mrb_nil_value();
    mrb_get_args(mrb, "oo|&", &a, &b, &block);
    hash_check_hash(mrb, "merge", a);
    hash_check_hash(mrb, "merge", b);
    mrb_value result = mrb_hash_dup(mrb, a);
    hash_merge_into(mrb, result, b, block);
    return result;
}

static mrb_value hash_s_merge_bang(mrb_state *mrb, mrb_value klass)
{
    mrb_value a, b, block = mrb_nil_value();
    mrb_get_args(mrb, "oo|&", &a, &b, &block);
    hash_check_hash(mrb, "merge!", a);
    hash_check_hash(mrb, "merge!", b);
    hash_merge_into(mrb, a, b, block);
    return a;
}

static mrb_value hash_yield_pair(mrb_state *mrb, mrb_value block, mrb_value key, mrb_value value)
{
    mrb_value args[2] = {key, value};
    return mrb_yield_argv(mrb, block, 2, args);
}

// The keys are taken first and each value looked up again before its yield, so entries added
// during the walk are not visited and a deleted key yields the default.
static mrb_value hash_s_find_all(mrb_state *mrb, mrb_value klass)
{
    mrb_value h, block = mrb_nil_value();
    mrb_get_args(mrb, "o&", &h, &block);
    hash_check_hash(mrb, "find_all", h);
    if (mrb_nil_p(block)) {
        return mrb_funcall_argv(mrb, h, hash_sym_to_enum, 0, nullptr);
    }
    mrb_value keys = mrb_hash_keys(mrb, h);
    mrb_value result = mrb_ary_new(mrb);
    int arena = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        mrb_value key = RARRAY_PTR(keys)[i];
        mrb_value value = mrb_hash_get(mrb, h, key);
        if (mrb_test(hash_yield_pair(mrb, block, key, value))) {
            mrb_value pair[2] = {key, value};
            mrb_ary_push(mrb, result, mrb_ary_new_from_values(mrb, 2, pair));
        }
        mrb_gc_arena_restore(mrb, arena);
    }
    return result;
}

// Walks until the block answers `stop_on`; answers whether it did.
static bool hash_walk_until(mrb_state *mrb, const char *method, bool stop_on)
{
    mrb_value h, block = mrb_nil_value();
    mrb_get_args(mrb, "o&", &h, &block);
    hash_check_hash(mrb, method, h);
    if (mrb_nil_p(block) && mrb_hash_size(mrb, h) > 0) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "~Hash::%s~ expects a block.", method);
    }
    mrb_value keys = mrb_hash_keys(mrb, h);
    int arena = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        mrb_value key = RARRAY_PTR(keys)[i];
        bool truthy = mrb_test(hash_yield_pair(mrb, block, key, mrb_hash_get(mrb, h, key)));
        mrb_gc_arena_restore(mrb, arena);
        if (truthy == stop_on) {
            return true;
        }
    }
    return false;
}

static mrb_value hash_s_all_p(mrb_state *mrb, mrb_value klass)
{
    return mrb_bool_value(!hash_walk_until(mrb, "all?", false));
}

static mrb_value hash_s_any_p(mrb_state *mrb, mrb_value klass)
{
    return mrb_bool_value(hash_walk_until(mrb, "any?", true));
}

// ---- registration --------------------------------------------------------------------------

static void hash_define_key_pair(mrb_state *mrb, const char *reader, int key_index)
{
    mrb_define_method(mrb, hash_ext_class, reader, hash_natives.get[key_index], MRB_ARGS_NONE());
    char writer[64];
    SDL_snprintf(writer, sizeof writer, "%s=", reader);
    mrb_define_method(mrb, hash_ext_class, writer, hash_natives.set[key_index], MRB_ARGS_REQ(1));
}

void ffi_init_hash_ext(mrb_state *mrb)
{
    for (int i = 0; i < HASH_PROPERTY_KEY_COUNT; i++) {
        hash_property_keys[i] = mrb_intern_cstr(mrb, hash_property_key_names[i]);
    }
    // The run-time slots belong to the interpreter booted last.
    hash_dynamic_used = 0;
    mrb_intern_lit(mrb, "x1");
    mrb_intern_lit(mrb, "y1");
    mrb_intern_lit(mrb, "call");
    mrb_intern_lit(mrb, "tick");
    hash_sym_to_enum = mrb_intern_lit(mrb, "to_enum");
    hash_sym_original_method_missing = mrb_intern_lit(mrb, "__original_method_missing__");

    hash_ext_class = mrb->hash_class;
    mrb_alias_method(mrb, hash_ext_class, hash_sym_original_method_missing, mrb_intern_lit(mrb, "method_missing"));

    for (int i = 0; i < HASH_PROPERTY_KEY_COUNT; i++) {
        hash_define_key_pair(mrb, hash_property_key_names[i], i);
        if (SDL_strcmp(hash_property_key_names[i], "x") == 0) {
            hash_define_key_pair(mrb, "x1", i);
        } else if (SDL_strcmp(hash_property_key_names[i], "y") == 0) {
            hash_define_key_pair(mrb, "y1", i);
        }
    }
    hash_define_key_pair(mrb, "tick", hash_key_index("s"));

    mrb_define_method(mrb, hash_ext_class, "__get_hash_property__", hash_get_hash_property, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, hash_ext_class, "__set_hash_property__", hash_set_hash_property, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, hash_ext_class, "method_missing", hash_method_missing, MRB_ARGS_ANY() | MRB_ARGS_BLOCK());

    mrb_define_class_method(mrb, hash_ext_class, "merge", hash_s_merge, MRB_ARGS_REQ(2) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, hash_ext_class, "merge!", hash_s_merge_bang, MRB_ARGS_REQ(2) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, hash_ext_class, "find_all", hash_s_find_all, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, hash_ext_class, "select", hash_s_find_all, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, hash_ext_class, "all?", hash_s_all_p, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, hash_ext_class, "any?", hash_s_any_p, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
}
