// Native property accessors on every Ruby Hash (h.x, h.w = 64) and the Hash.merge family of
// singleton helpers that take the Hash as their first argument.
#pragma once
#include <mruby.h>
#include <mruby/hash.h>
#include "host/ruby_hash.h"

enum { HASH_PROPERTY_KEY_COUNT = 46 };

// The primitive keys, in registration order ("x", "y", "dx", ... "hypotenuse").
extern const char *const hash_property_key_names[HASH_PROPERTY_KEY_COUNT];

// Installs the accessors and helpers on class Hash of this interpreter (every boot).
void ffi_init_hash_ext(mrb_state *mrb);

// The key a run-time reader of this method name reads: the name itself, or the name less one
// trailing "_" (h.class_ reads h[:class]). Writes the key's length; the key starts at name.
size_t hash_ext_getter_key_len(const char *name, size_t len);
