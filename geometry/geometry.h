// Loom::Geometry's native table (rect, quad-tree and collision natives).
#pragma once
#include <mruby.h>

// Interns the shared symbols and installs the rect, quad-tree and collision natives into
// Loom::Geometry.
void ffi_init_geometry(mrb_state *mrb);
