// What the scenes a frame does not show must still draw. A render thread that falls behind takes
// several scenes in one frame and shows only the newest; the older ones still carry out their
// commands and draw their render targets' passes, since the newest may show those targets. A
// pass that draws a target which a later pass of the frame draws again from a clear, before
// anything shown reads it, can never be seen: it is left undrawn, so a frame costs about one
// scene however many it finds. A target that no later pass draws again keeps what the last
// pass drew into it.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "scene/threadstream.h"

// The passes a scene leaves undrawn, by their place among the scene's pass headers (0 for the
// first header of its first pass block, counting on through every block), in rising order.
struct skip_plan_scene {
    std::vector<int32_t> undrawn;
};

// What the plans of a render thread remember from frame to frame: the names of the textures
// that shader records have named. A shader keeps its textures until its next record, and may
// read them whenever something draws, so every pass that draws counts as reading them.
struct skip_plan_memory {
    std::unordered_set<std::string> shader_textures;
};

// Plans a frame's `count` scenes, oldest first. Every scene is skipped (its top-level passes
// draw nothing) but the last when `last_shown` is set. Only a skipped scene's passes into named
// targets are ever left undrawn; never a pass of a block that takes a screenshot, nor one whose
// target is unloaded, uploaded to or reset before the pass that draws it again. `out` gets one
// entry per scene.
void skip_plan_make(ThreadStream *const *scenes, int count, bool last_shown, skip_plan_memory *memory,
                    std::vector<skip_plan_scene> *out);
// True when the plan leaves the pass at `ordinal` undrawn.
bool skip_plan_leaves_undrawn(const skip_plan_scene *plan, int32_t ordinal);
