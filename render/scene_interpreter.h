// The scene interpreter: carries out one scene stream against the renderer (the one-shot
// window commands, the render passes with their primitives, screenshots) and draws the HD
// letterbox bars after the records.
#pragma once
#include <cstdint>
#include "render/render_context.h"
#include "render/scene_placement.h"
#include "render/texture_cache.h"

// The render target that top-level passes draw into before it is copied to the window: the
// last frame stays in it.
extern const char *const TOP_LEVEL_TARGET;
// Interprets the scene from its start. With skip set, every command, screenshot and named
// render target takes effect, but top-level passes draw nothing unless the scene takes a
// screenshot. A scene cut short stops at the bad record; the stream's error flag is then set.
void draw_scene(render_context *ctx, ThreadStream *scene, bool skip);
// The same for a skipped scene whose passes into named targets the plan may leave undrawn
// (render/skip_plan.h); a plan is ignored for a scene that is not skipped.
struct skip_plan_scene;
void draw_scene_planned(render_context *ctx, ThreadStream *scene, bool skip, const skip_plan_scene *plan);
// Appends to `out` (a scene with its header) the records of `scene` that interpreting it with
// the skip flag acts on: every record but what its top-level passes would draw (their headers,
// shader records and ends stay; a block that takes a screenshot stays whole). Interpreting
// `out` skipped does what interpreting each scene appended to it skipped would do, in order.
// False when the scene could not be read to its end or `out` could not grow; whole records and
// pass blocks are kept up to there.
bool scene_keep_when_skipped(const ThreadStream *scene, ThreadStream *out);
// The render-target entry of a name at w x h pixels: kept when it already is a render target
// of that size, else (re)made. Its texture is absent when it could not be made.
texture_entry *render_target_acquire(render_context *ctx, const char *name, int w, int h, float scale);

// Sprite source rectangle in texture pixels (y down) from a sprite record's tile and source
// fields; false when nothing is to be drawn.
struct sprite_source_input {
    float tile_x, tile_y, tile_w, tile_h;
    float source_x, source_y, source_w, source_h;
    float factor;                // texture scale factor
    int32_t tw, th;              // texture size
};
bool scene_sprite_source(const sprite_source_input *in, SDL_FRect *out);
// The clockwise angle in degrees that SDL takes for a sprite's counter-clockwise `angle`: 360
// (unrotated) for NaN and the infinities, huge angles reduced to less than a turn.
double scene_sprite_angle(float game_angle);
// Texture scale factor of a record's texture scale enum.
float scene_texture_scale_factor(int32_t texture_scale, float render_scale);
// Letterbox bar sizes: side width and top/bottom height.
void scene_letterbox_bars(int32_t native_w, int32_t native_h, float scale, int32_t offset_x, int32_t offset_y,
                          int32_t logical_w, int32_t logical_h, int32_t *side, int32_t *top);
// A triangle given no source coordinates (all six 0, the record's defaults) shows its texture's
// whole area: source[k] becomes corner k's place in the triangle's bounding box, stretched over
// tw by th texture pixels (y from the bottom). Other source coordinates are left as they are.
void scene_triangle_default_source(const float corners[3][2], float source[3][2], float tw, float th);
// Chroma key over RGBA pixels (pitch w * 4): pixels within tolerance of (r, g, b) get alpha a.
void scene_chroma_key(uint8_t *pixels, int w, int h, int tolerance, int r, int g, int b, int a);
