// Loom::Geometry's native table (rect, quad-tree and collision natives).
#pragma once
#include <mruby.h>

// Installs the rect, quad-tree and collision natives into Loom::Geometry (after
// geometry_intern_symbols, and after Hash#hash takes values into account: find_collisions
// answers a Hash keyed by rects).
void ffi_init_geometry(mrb_state *mrb);
