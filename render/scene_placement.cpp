// Placement of game coordinates into target pixels, and the blend modes of the records.
#include "render/scene_placement.h"

#include <cmath>

// Flips y: with origin_y 720, scale 1 and no offset, y 100 lands at 620.
void scene_place_point(const scene_placement_params *p, float x, float y, float *out_x, float *out_y)
{
    if (!p->enabled) {
        *out_x = *out_y = 0;
        return;
    }
    *out_x = (p->origin_x + x) * p->scale + p->offset_x;
    *out_y = (p->origin_y - y) * p->scale + p->offset_y;
}

SDL_FRect scene_place_rect(const scene_placement_params *p, float x, float y, float w, float h, float anchor_x,
                           float anchor_y)
{
    SDL_FRect r = {0, 0, 0, 0};
    if (!p->enabled) return r;
    r.w = std::fabs(w) * p->scale;
    r.h = std::fabs(h) * p->scale;
    // A negative width extends left from x: x 100 with w -50 starts at 50.
    r.x = (w < 0 ? p->origin_x + x + w : p->origin_x + x) * p->scale + p->offset_x - anchor_x * r.w;
    // The top edge is y + h in game terms: origin_y 720, y 100, h 50 gives 570 at scale 1, and
    // anchor_y 0.5 moves it down to 595.
    r.y = (h > 0 ? p->origin_y - y - h : p->origin_y - y) * p->scale + p->offset_y + anchor_y * r.h;
    return r;
}

SDL_BlendMode scene_blend_mode(int32_t blendmode_enum)
{
    switch (blendmode_enum) {
    case 0: return SDL_BLENDMODE_NONE;
    case 2: return SDL_BLENDMODE_ADD;
    case 3: return SDL_BLENDMODE_MOD;
    case 4: return SDL_BLENDMODE_MUL;
    default: return SDL_BLENDMODE_BLEND;
    }
}
