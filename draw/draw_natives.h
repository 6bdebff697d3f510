// FFI::Draw: the natives the runtime calls to draw and to command the window.
#pragma once
#include <mruby.h>

// Defines FFI::Draw and its methods on a freshly booted VM (the primitive natives here, the
// window commands of draw/window_natives), and Loom::OutputsArray#resolved? and #add_dwim.
void draw_natives_define(mrb_state *mrb);
