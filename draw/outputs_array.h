// Outputs arrays: the collections of a render pass (outputs.sprites, outputs.static_labels...),
// whose pushes flatten whatever a game throws at them into one element per primitive.
#pragma once
#include <mruby.h>

enum { OUTPUTS_ARRAY_MAX_DEPTH = 64 };

// Caches the classes the flattening reads for this interpreter; answers Loom::OutputsArray (from
// the runtime's Ruby), whose natives draw/draw_natives defines, or null when it is missing.
struct RClass *outputs_array_init(mrb_state *mrb);
// A Hash, an OpenEntity, a Struct, an object answering draw_override, or one whose
// primitive_marker is neither nil nor :pending.
bool is_render_primitive(mrb_state *mrb, mrb_value o);
// Pushes o into array in the shape the scene builder walks; raises TypeError for an object
// that cannot be drawn and ArgumentError for nesting past OUTPUTS_ARRAY_MAX_DEPTH.
void outputs_array_flatten_push(mrb_state *mrb, mrb_value array, mrb_value o);
