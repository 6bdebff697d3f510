// Loom::Codegen: reads back data that the runtime wrote as Ruby literals (saved game state)
// without evaluating it. Only literal text is accepted: Hash, Array, String (with escapes),
// Symbol, Integer, Float (with a leading minus), nil, true and false; anything else is refused
// with an error that names what was found.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mruby.h>

// Defines Loom::Codegen (eval_hash, dump) and FFI::Compiler. The folders are those of the boot;
// compile_ruby writes under the game folder.
void ffi_init_codegen(mrb_state *mrb, const char *game_dir, const char *base_dir);

// Parses len bytes of literal text into *out (nil for a text without statements; the value of
// the last statement otherwise). On failure returns false and writes the error text, at most
// error_cap bytes with its NUL, into error. Never raises for bad input.
bool codegen_parse_literal(mrb_state *mrb, const char *text, size_t len, mrb_value *out, char *error, size_t error_cap);

// Defines Zlib.compress/deflate and Zlib.uncompress/inflate.
void ffi_init_zlib(mrb_state *mrb);

// zlib-format compression into a fresh SDL_malloc'd buffer; false when deflate fails.
bool codegen_zlib_deflate(const void *bytes, size_t len, unsigned char **out, size_t *out_len);
// Inflation of zlib-format data into a fresh SDL_malloc'd buffer that grows as needed up to
// `limit` bytes. False for damaged or incomplete data, and for output beyond the limit
// (*too_large is then set).
bool codegen_zlib_inflate(const void *bytes, size_t len, uint64_t limit, unsigned char **out, size_t *out_len, bool *too_large);
