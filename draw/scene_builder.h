// The scene builder: walks the runtime's render passes and encodes them into the current
// scene stream as one pass block (tag 9, the passes, each closed by tag 10).
#pragma once
#include <mruby.h>

#include "scene/scene_stream.h"
#include "scene/threadstream.h"

struct game;

// The game whose runtime, FFI::Draw object and cached runtime classes the builder and the
// readers route on. The host binds it at boot: the draw natives run inside Ruby and are handed
// only the interpreter.
void draw_bind_game(const game *g);
// Binds g and encodes its passes into `scene`. Called by the simulation step with the scene of
// the step. An exception in one element costs only that element: it is logged (limited) and
// cleared, and the walk goes on.
void draw_build_scene(const game *g, ThreadStream *scene);
// The same for the bound game, into the current scene stream (FFI::Draw#draw).
void draw_build_bound_scene();

// One SOLID record with z 0, subject to the alpha gate (r, g, b 0, a 255, blendmode 1, anchors 0).
void draw_pack_solid(mrb_value x, mrb_value y, mrb_value w, mrb_value h, mrb_value r, mrb_value g, mrb_value b,
                     mrb_value a, mrb_value blendmode_enum, mrb_value anchor_x, mrb_value anchor_y);

// Routing of one element of the sprite, label and line collections, and of a Hash in the
// primitive collections. Exceptions raised by Ruby code they call reach the caller.
void draw_dispatch_sprite(mrb_state *mrb, mrb_value element);
void draw_dispatch_label(mrb_state *mrb, mrb_value element);
void draw_dispatch_line(mrb_state *mrb, mrb_value element);
void draw_dispatch_primitive(mrb_state *mrb, mrb_value hash);
