// Drawing one label record of a scene with the font atlas.
#pragma once
#include <cstdint>

#include "render/scene_placement.h"

struct render_context;
struct scene_value;

// A label's pixel size: size_px when above 0, else (int)(size_enum * 2) + 22.
float scene_label_size(float size_px, float size_enum);
// Draws one label record (the SCENE_LABEL_* fields of a tag 3 record, as the scene reader
// decodes them) into the current render target, placed with the pass's placement. named_target
// is true in a named render target's pass (the label size is then multiplied by the render
// scale) and false in top-level and screenshot passes (the drawing size is then multiplied by
// the render scale). Render thread.
void scene_label_draw(render_context *ctx, const scene_value *fields, const scene_placement_params *place,
                      bool named_target);
