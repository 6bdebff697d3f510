// FFI::Draw command natives: window, cursor, texture cache, text input and renderer settings,
// each packed as a one-shot record into the current scene.
#pragma once
#include <cstdint>
#include <mruby.h>

// Written by set_grid and set_aspect with the then current global tick when the call changes
// the origin mode or the logical size; read by the scene builder in the same step.
struct pending_aspect {
    int32_t tick;
    int32_t w;
    int32_t h;
};
extern int32_t pending_grid_change_tick;
extern pending_aspect pending_aspect_change;

// The logical size for an aspect mode and size (mode 0: 16:9, else square); sizes past the
// table's last row keep its last row.
void window_aspect_snap(int32_t aspect_mode, int32_t aspect_size, bool landscape, int32_t *w, int32_t *h);

// Appends an upload of w x h RGBA pixels under the name to the scene being built; nothing when
// no scene is being built or the size cannot be packed.
void window_pack_pixel_array(const char *name, int32_t w, int32_t h, const uint32_t *pixels);

void window_natives_define(mrb_state *mrb, struct RClass *draw_class);
