// Reading a Hash the way the interpreter lays it out, without calling Ruby: the native Hash
// accessors (natives/hash_ext) and the sprite reader (draw/primitive_readers) take a Symbol
// key's value straight from a small Hash's entry array.
#pragma once
#include <cstdint>
#include <mruby.h>
#include <mruby/hash.h>

// One entry of a Hash's entry array, as the interpreter lays it out. A deleted entry's key is
// undef.
struct ruby_hash_entry {
    mrb_value key;
    mrb_value val;
};

// The entry array of a Hash of up to 16 entries, which the interpreter keeps unindexed and
// searches in order, and the number of slots in use (deleted ones included; an empty Hash may
// have no array); false for a larger, indexed Hash. Reading it calls no Ruby and allocates nothing.
inline bool ruby_hash_array_entries(const struct RHash *h, ruby_hash_entry **entries, uint32_t *used)
{
    static_assert(sizeof(void *) == 8, "the entry count is a field of RHash on 64-bit builds only");
    if (h->flags & MRB_HASH_HT) return false;
    *used = h->hsh.ea ? h->ea_n_used : 0;
    *entries = (ruby_hash_entry *)h->hsh.ea;
    return true;
}

// The value slot of a Symbol key of an unindexed Hash; nullptr when the key is absent or the
// Hash is indexed (the caller then takes the interpreter's generic path).
inline mrb_value *ruby_hash_symbol_slot(mrb_value hash, mrb_sym key)
{
    uint32_t used = 0;
    ruby_hash_entry *e = nullptr;
    if (!ruby_hash_array_entries(mrb_hash_ptr(hash), &e, &used)) return nullptr;
    // A Symbol is one word: the keys are compared as words.
    const mrb_value wanted = mrb_symbol_value(key);
    for (ruby_hash_entry *end = e + used; e < end; e++)
        if (e->key.w == wanted.w) return &e->val;
    return nullptr;
}
