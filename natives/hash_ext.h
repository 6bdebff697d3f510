// Native property accessors on every Ruby Hash (h.x, h.w = 64) and the Hash.merge family of
// singleton helpers that take the Hash as their first argument.
#pragma once
#include <mruby.h>
#include <mruby/hash.h>

enum { HASH_PROPERTY_KEY_COUNT = 46 };

// The primitive keys, in registration order ("x", "y", "dx", ... "hypotenuse").
extern const char *const hash_property_key_names[HASH_PROPERTY_KEY_COUNT];

// Installs the accessors and helpers on class Hash of this interpreter (every boot).
void ffi_init_hash_ext(mrb_state *mrb);

// The key a run-time reader of this method name reads: the name itself, or the name less one
// trailing "_" (h.class_ reads h[:class]). Writes the key's length; the key starts at name.
size_t hash_ext_getter_key_len(const char *name, size_t len);

// One entry of a Hash's entry array, as the interpreter lays it out. A deleted entry's key is
// undef.
struct hash_ext_entry {
    mrb_value key;
    mrb_value val;
};

// The entry array of a Hash of up to 16 entries, which the interpreter keeps unindexed and
// searches in order, and the number of slots in use (deleted ones included; an empty Hash may
// have no array); false for a larger, indexed Hash. Reading it calls no Ruby and allocates nothing.
inline bool hash_ext_array_entries(const struct RHash *h, hash_ext_entry **entries, uint32_t *used)
{
    static_assert(sizeof(void *) == 8, "the entry count is a field of RHash on 64-bit builds only");
    if (h->flags & MRB_HASH_HT) return false;
    *used = h->hsh.ea ? h->ea_n_used : 0;
    *entries = (hash_ext_entry *)h->hsh.ea;
    return true;
}

// The value slot of a Symbol key of an unindexed Hash; nullptr when the key is absent or the
// Hash is indexed (the caller then takes the interpreter's generic path).
inline mrb_value *hash_ext_symbol_slot(mrb_value hash, mrb_sym key)
{
    uint32_t used = 0;
    hash_ext_entry *e = nullptr;
    if (!hash_ext_array_entries(mrb_hash_ptr(hash), &e, &used)) return nullptr;
    // A Symbol is one word: the keys are compared as words.
    const mrb_value wanted = mrb_symbol_value(key);
    for (hash_ext_entry *end = e + used; e < end; e++)
        if (e->key.w == wanted.w) return &e->val;
    return nullptr;
}
