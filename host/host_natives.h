// The natives of host/'s modules, each group installed at its place in the natives table
// (app/natives_table).
#pragma once
#include <mruby.h>

// FFI::Misc#cvar_register, #cvar_get, #cvar_set, #cvar_islocked
void host_natives_define_cvars(mrb_state *mrb, struct RClass *misc);
