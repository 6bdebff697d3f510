// The geometry module's natives, each installed at its place in the natives table (app/natives_table).
#pragma once
#include <mruby.h>

// Installs the rect, quad-tree and collision natives into Loom::Geometry (after
// geometry_intern_symbols, and after Hash#hash takes values into account: find_collisions
// answers a Hash keyed by rects).
void ffi_init_geometry(mrb_state *mrb);
// Loom::Geometry's perlin noise natives.
void ffi_init_geometry_perlin(mrb_state *mrb);
// MatrixFunctions (and the six Vec/Mat classes, through matrix_init).
void ffi_init_matrix(mrb_state *mrb);
// Loom::Geometry, defined when the runtime has not defined it yet.
struct RClass *geometry_module(mrb_state *mrb);

// Replaces the interpreter's stock Random with the engine's own; call right after mrb_open,
// before the runtime loads.
void random_install(mrb_state *mrb);
// Defines Random (with Random::DEFAULT), Kernel#rand and #srand, Array#shuffle, #shuffle! and
// #sample on the engine's generator; random_install calls it once the stock class is gone.
void random_define_natives(mrb_state *mrb);
