// Hash#hash over keys and values. The interpreter's own Hash#hash loses Float values, so Hashes
// that differ only in Float values (every moving rect) share one hash code, and a Hash keyed by
// such rects (find_collisions' result) degrades to linear probing on every insert.
#pragma once
#include <cstdint>
#include <mruby.h>

// Nested Hashes and Arrays deeper than this hash to one constant (cyclic values end here).
enum { HASH_CODE_MAX_DEPTH = 8 };

// A 64-bit code for any value, consistent with eql?: values that are eql? get the same code.
uint64_t hash_code_of(mrb_state *mrb, mrb_value v, int depth);

// Installs Hash#hash, keeping the interpreter's method once as __original_hash__.
void hash_code_install(mrb_state *mrb);
