// The engine's symbol caches, interned again at every VM boot.
#include "host/symbols.h"

// The same symbol list is expanded twice with different macros: first to define the cache
// variables, then in symbols_intern_engine to fill them from the VM it is given.
#define ENGINE_SYMBOL(c, r) mrb_sym sym_##c;
#define ENGINE_SYMBOL_VALUE(c, r) mrb_sym sym_##c; mrb_value symval_##c;
#include "host/engine_symbols.def"
#undef ENGINE_SYMBOL
#undef ENGINE_SYMBOL_VALUE

mrb_sym sym___sdl_tick__;

void symbols_intern_engine(mrb_state *mrb)
{
#define ENGINE_SYMBOL(c, r) sym_##c = mrb_intern_lit(mrb, r);
#define ENGINE_SYMBOL_VALUE(c, r) sym_##c = mrb_intern_lit(mrb, r); symval_##c = mrb_symbol_value(sym_##c);
#include "host/engine_symbols.def"
#undef ENGINE_SYMBOL
#undef ENGINE_SYMBOL_VALUE
}
