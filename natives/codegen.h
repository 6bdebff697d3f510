// Loom::Codegen: reads back data that the runtime wrote as Ruby literals (saved game state)
// without evaluating it. Only literal text is accepted: Hash, Array, String (with escapes),
// Symbol, Integer, Float (with a leading minus), nil, true and false; anything else is refused
// with an error that names what was found.
#pragma once
#include <cstddef>
#include <mruby.h>

// Defines Loom::Codegen.eval_hash. The folders are those of the boot.
void ffi_init_codegen(mrb_state *mrb, const char *game_dir, const char *base_dir);

// Parses len bytes of literal text into *out (nil for a text without statements; the value of
// the last statement otherwise). On failure returns false and writes the error text, at most
// error_cap bytes with its NUL, into error. Never raises for bad input.
bool codegen_parse_literal(mrb_state *mrb, const char *text, size_t len, mrb_value *out, char *error, size_t error_cap);
