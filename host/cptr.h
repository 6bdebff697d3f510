// FFI::CPtr: a host pointer carried by a Ruby object (audio sources, HTTP request handles).
#pragma once
#include <mruby.h>
#include <mruby/data.h>

extern struct RClass *cptr_class;
extern const mrb_data_type cptr_data_type;

// Defines FFI::CPtr under the given module.
void cptr_define(mrb_state *mrb, struct RClass *ffi_module);
// The host pointer of a CPtr object; nullptr for any other object.
void *cptr_get(mrb_state *mrb, mrb_value obj);
// A new FFI::CPtr carrying the pointer.
mrb_value cptr_new(mrb_state *mrb, void *ptr);
