// Symbol caches the host and the natives use to call the runtime and read game values.
#pragma once
#include <mruby.h>

#define ENGINE_SYMBOL(c, r) extern mrb_sym sym_##c;
#define ENGINE_SYMBOL_VALUE(c, r) extern mrb_sym sym_##c; extern mrb_value symval_##c;
#include "host/engine_symbols.def"
#undef ENGINE_SYMBOL
#undef ENGINE_SYMBOL_VALUE

extern mrb_sym sym___sdl_tick__;

// Interns every engine symbol into the caches (again at every boot: each boot has a new VM).
void symbols_intern_engine(mrb_state *mrb);
