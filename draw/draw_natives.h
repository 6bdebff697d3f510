// FFI::Draw: the natives the runtime calls to draw and to command the window.
#pragma once
#include <mruby.h>

// Defines FFI::Draw and its methods on a freshly booted VM.
void draw_natives_define(mrb_state *mrb);
