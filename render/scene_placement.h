// Placement of game coordinates (y up, logical units) into target pixels (y down), and the
// blend modes of the scene's records: shared by the scene interpreter and the label drawing.
#pragma once
#include <cstdint>
#include <SDL.h>

struct scene_placement_params {
    float origin_x, origin_y;    // pass origin
    float scale;                 // render scale
    float offset_x, offset_y;    // render offsets (0 for named targets)
    bool enabled;                // size events enabled: everything collapses to 0 when false
};
void scene_place_point(const scene_placement_params *p, float x, float y, float *out_x, float *out_y);
SDL_FRect scene_place_rect(const scene_placement_params *p, float x, float y, float w, float h, float anchor_x,
                           float anchor_y);
// The SDL blend mode of a record's blendmode enum (1 and unknown values blend).
SDL_BlendMode scene_blend_mode(int32_t blendmode_enum);
