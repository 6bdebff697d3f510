// The scene interpreter. The scene reader (scene/scene_format) walks the records and hands each
// one over decoded; this file carries them out: window commands at once, render passes into
// their targets (top-level passes through the top-level render target, composited onto the
// window), screenshots from the screenshot texture, and the HD letterbox bars at the end.
#include "render/scene_interpreter.h"

#include "platform/a11y_views.h"
#include "render/font_atlas.h"
#include "render/game_shaders.h"
#include "render/scene_label.h"
#include "render/skip_plan.h"
#include "render/sprite_batch.h"

#include <cmath>

#include "scene/scene_format.h"
#include "host/cvar.h"
#include "host/log.h"
#include "host/metadata.h"
#include "host/util.h"

// Draws a recorded scene by carrying out its records in the order the reader delivers them.
// draw_scene_planned sets up a scene_interp, which holds the current pass, the target and the
// waiting work between records, and interp_record sends each record to a command, a pass step or a
// drawing function. A pass must begin before anything is drawn, since beginning it stores the
// placement the drawing functions use; ending a top-level pass copies its target to the window.
// Sprites and shaded copies may wait in batches, which are flushed before other work reaches the
// renderer. A separate walk, scene_keep_when_skipped, copies a scene without the drawing that a
// skip leaves out.
const char *const TOP_LEVEL_TARGET = "__top_level_render_target__";

// ---- pure helpers -------------------------------------------------------------------------

bool scene_sprite_source(const sprite_source_input *in, SDL_FRect *out)
{
    // The factor turns source units into texture pixels, so positions and sizes are multiplied by
    // it before they are compared with the texture size.
    const float f = in->factor;
    float x, y, w, h;
    // Tile fields count from the top, source fields from the bottom. One tile field away from its
    // default (0, 0, -1, -1) is enough for the source fields to be ignored.
    bool tiled = in->tile_x != 0 || in->tile_y != 0 || in->tile_w != -1 || in->tile_h != -1;
    if (tiled) {
        x = in->tile_x * f;
        y = in->tile_y * f;
        w = in->tile_w != -1 ? in->tile_w * f : -1;
        h = in->tile_w != -1 ? in->tile_h * f : in->tile_h;
    } else {
        // Example with factor 1 and a texture 100 high: source_y 10 and source_h 20 give y = 100 -
        // 10 - 20 = 70, so rows 70 to 89 from the top are drawn.
        x = in->source_x * f;
        w = in->source_w != -1 ? in->source_w * f : -1;
        h = in->source_w != -1 ? in->source_h * f : in->source_h;
        // source_y counts from the bottom of the texture.
        y = in->th - in->source_y * f - (h < 0 ? (float)in->th : h);
    }
    // A rectangle that starts past the right or bottom edge, or has no area, draws nothing. A
    // negative size means the whole texture's size. One that only reaches over an edge is accepted
    // here, and interp_sprite warns about it.
    if (x >= in->tw || y >= in->th) return false;
    if (w < 0) w = (float)in->tw;
    if (h < 0) h = (float)in->th;
    if (w == 0 || h == 0) return false;
    *out = SDL_FRect{x, y, w, h};
    return true;
}

// SDL turns clockwise and the game the other way, so the angle is taken from a full turn: 90
// becomes 270, and 0 becomes 360, which is unrotated.
double scene_sprite_angle(float game_angle)
{
    // NaN and the infinities have no direction: such a sprite is drawn unrotated.
    if (!std::isfinite(game_angle)) return 360.0;
    // SDL turns angle / 360 into an int, which overflows past about 7.7e11 degrees: a huge angle
    // is reduced to less than a turn first (fmod is exact).
    double angle = game_angle;
    if (std::fabs(angle) >= 1e9) angle = std::fmod(angle, 360.0);
    return 360.0 - angle;
}

float scene_texture_scale_factor(int32_t texture_scale, float render_scale)
{
    switch (texture_scale) {
    case 100: return 1;
    case 125: return 1.25f;
    case 150: return 1.5f;
    case 200: return 2;
    case 250: return 2.5f;
    case 300: return 3;
    case 400: return 4;
    default: return render_scale;
    }
}

static SDL_BlendMode scene_raw_or_table_blend(int32_t raw, int32_t blendmode_enum)
{
    // A raw value of -1 means none was given; any other raw SDL blend mode takes precedence over
    // the engine's own blend number.
    return raw != -1 ? (SDL_BlendMode)raw : scene_blend_mode(blendmode_enum);
}

void scene_letterbox_bars(int32_t native_w, int32_t native_h, float scale, int32_t offset_x, int32_t offset_y,
                          int32_t logical_w, int32_t logical_h, int32_t *side, int32_t *top)
{
    // With a native size of 1920 x 1080, scale 1.25, logical size 1280 x 720 and offsets 160 and
    // 90, the covered size is 1600 + 320 = 1920 by 900 + 180 = 1080. Nothing is left over, so the
    // bars are as wide as the offsets.
    int64_t covered_w = scene_i32_from_double((double)logical_w * scale + 2.0 * offset_x);
    int64_t covered_h = scene_i32_from_double((double)logical_h * scale + 2.0 * offset_y);
    *side = scene_i32_from_double(offset_x + (double)(native_w > covered_w ? native_w - covered_w : covered_w - native_w) / 2);
    *top = scene_i32_from_double(offset_y + (double)(native_h > covered_h ? native_h - covered_h : covered_h - native_h) / 2);
}

// Holds a colour at its limit, where a plain cast to a byte would wrap: 300 becomes 255 and not
// 44.
static int clamp_255(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

void scene_triangle_default_source(const float corners[3][2], float source[3][2], float tw, float th)
{
    // Applies only when all six source coordinates are zero; a single other value means the caller
    // chose the source. The triangle's bounding box is then stretched over the whole texture.
    for (int k = 0; k < 3; k++)
        if (source[k][0] != 0 || source[k][1] != 0) return;
    float min_x = SDL_min(corners[0][0], SDL_min(corners[1][0], corners[2][0]));
    float max_x = SDL_max(corners[0][0], SDL_max(corners[1][0], corners[2][0]));
    float min_y = SDL_min(corners[0][1], SDL_min(corners[1][1], corners[2][1]));
    float max_y = SDL_max(corners[0][1], SDL_max(corners[1][1], corners[2][1]));
    float w = max_x - min_x, h = max_y - min_y;
    for (int k = 0; k < 3; k++) {
        // Corners (0,0), (10,0) and (0,20) on a 64 x 32 texture get the sources (0,0), (64,0) and
        // (0,32). A triangle with no width or height gets 0 in that direction instead of a
        // division by zero.
        source[k][0] = w > 0 ? (corners[k][0] - min_x) / w * tw : 0;
        source[k][1] = h > 0 ? (corners[k][1] - min_y) / h * th : 0;
    }
}

void scene_chroma_key(uint8_t *pixels, int w, int h, int tolerance, int r, int g, int b, int a)
{
    r = clamp_255(r);
    g = clamp_255(g);
    b = clamp_255(b);
    uint8_t alpha = (uint8_t)clamp_255(a);
    size_t count = (size_t)w * (size_t)h;
    for (size_t i = 0; i < count; i++) {
        uint8_t *px = pixels + i * 4;
        // The tolerance applies to each channel by itself and is inclusive, so 0 matches the exact
        // colour and a negative value matches nothing. Only the alpha of a matching pixel changes.
        if (SDL_abs(px[0] - r) <= tolerance && SDL_abs(px[1] - g) <= tolerance && SDL_abs(px[2] - b) <= tolerance)
            px[3] = alpha;
    }
}

// ---- render targets -----------------------------------------------------------------------

texture_entry *render_target_acquire(render_context *ctx, const char *name, int w, int h, float scale)
{
    // Returns the entry for a name with a render target of the wanted size behind it. A target
    // that already fits is reused with its contents. Otherwise a new texture replaces whatever the
    // entry held. If SDL cannot make one, the entry still comes back but its texture is null, so
    // callers check both; the next call then tries again.
    texture_entry *e = lookup_texture_no_fallback(ctx, name);
    if (!e) return nullptr;
    if (e->kind == TEXTURE_KIND_RENDER_TARGET && e->texture && e->w == w && e->h == h) return e;
    SDL_Texture *tex = nullptr;
    if (ctx->renderer && w > 0 && h > 0) {
        tex = SDL_CreateTexture(ctx->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, w, h);
        if (tex) SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    }
    // The new texture is made before the lock is taken, which keeps the locked part down to the
    // swap. The lock is needed because the natives may be reading the size of an entry on another
    // thread.
    texture_cache_lock(ctx);
    if (e->texture) SDL_DestroyTexture(e->texture);
    e->texture = tex;
    e->kind = TEXTURE_KIND_RENDER_TARGET;
    e->w = w;
    e->h = h;
    e->scale = scale;
    texture_cache_unlock(ctx);
    return e;
}

// ---- interpreter state --------------------------------------------------------------------

namespace {

// State of the pass being read, reset by interp_begin_pass. While draws is false, the drawing
// records of the pass are stepped over. The header offset is where a replay of the screenshot pass
// starts to copy.
struct scene_pass {
    bool active;
    bool top_level;
    bool screenshot;         // drawn into the screenshot texture, then read again as ordinary
    bool draws;
    int32_t index;
    uint64_t header_offset;
    scene_placement_params place;
};

// Zeroed at the start of every scene, so nothing in it carries over to the next one. What has to
// outlive a scene is kept in the render context.
struct scene_interp {
    render_context *ctx;
    const uint8_t *data;
    bool skip;
    const skip_plan_scene *plan;   // the passes a skipped scene leaves undrawn (none: all draw)
    int32_t next_ordinal;          // the place of the next pass header among the scene's
    bool batch;              // sprites go through the sprite batch (SDL's opengl renderer)
    bool replaying;          // reading the screenshot pass again as an ordinary pass
    int32_t pass_count;
    bool take_screenshot;    // of the current pass block; cleared for the replay
    bool block_takes_screenshot;   // the pass block takes a screenshot: its top-level passes draw
    // Stays null during a top-level pass although SDL then draws into the top-level texture: it
    // tracks the target the pass asked for, not the one SDL holds.
    SDL_Texture *current_target;   // the pass target of the pass block; nullptr is the window
    bool window_is_target;   // the target current at the end: where letterbox bars go
    // The window clear of a top-level pass, made when the pass is composited (see
    // interp_begin_window_clear).
    bool window_clear_pending;
    uint8_t window_clear_color[4];
    scene_pass pass;
    int32_t a11y_nodes_left;   // accessibility nodes still to come after a tag 22
    // The texture of the last sprite's path, for a run of sprites of one path; forgotten at
    // every other record (any of which may change the texture map).
    bool last_texture_valid;
    // Held by pointer and not copied, so the text must stay readable for as long as
    // last_texture_valid is set. Records other than sprites clear the flag, among them the pass
    // end that closes a replay, before its copy of the bytes is freed.
    const char *last_path;
    int32_t last_path_len;
    texture_ref last_texture;
};

}  // namespace

// Changes SDL's target only. Code that switches the target of a pass has to update current_target
// itself.
static void interp_set_target(scene_interp *in, SDL_Texture *target)
{
    if (in->ctx->renderer) SDL_SetRenderTarget(in->ctx->renderer, target);
}

static void interp_clear(render_context *ctx, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    if (!ctx->renderer) return;
    SDL_SetRenderDrawColor(ctx->renderer, r, g, b, a);
    SDL_RenderClear(ctx->renderer);
}

// A top-level pass clears the window before it draws into the top-level target. Nothing draws
// on the window until the pass is composited, so the clear waits for that moment: the clear and
// the composite then reach the GL driver as one run of window drawing, where a clear alone
// before the target's drawing would cost a software rasteriser a whole pass over the window.
static void interp_begin_window_clear(scene_interp *in, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    in->window_clear_pending = true;
    in->window_clear_color[0] = r;
    in->window_clear_color[1] = g;
    in->window_clear_color[2] = b;
    in->window_clear_color[3] = a;
}

// Makes the waiting window clear, leaving the window the render target.
static void interp_finish_window_clear(scene_interp *in)
{
    // Reached from the compositing step, from a top-level pass without a target texture and from
    // the end of the scene. Dropping the flag first means the window is cleared once, at whichever
    // comes first.
    if (!in->window_clear_pending) return;
    in->window_clear_pending = false;
    interp_set_target(in, nullptr);
    const uint8_t *c = in->window_clear_color;
    interp_clear(in->ctx, c[0], c[1], c[2], c[3]);
}

static bool interp_cvar_text_is(char *const *storage, const char *text)
{
    cvar_string_lock();
    bool same = *storage && SDL_strcmp(*storage, text) == 0;
    cvar_string_unlock();
    return same;
}

static SDL_Texture *interp_screenshot_texture(render_context *ctx)
{
    // Made on first use and then kept in the context, which frees it. Returns null without a
    // renderer or when SDL cannot create it.
    if (ctx->screenshot_texture || !ctx->renderer) return ctx->screenshot_texture;
    ctx->screenshot_texture = SDL_CreateTexture(ctx->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET,
                                                ctx->native_w, ctx->native_h);
    if (ctx->screenshot_texture) SDL_SetTextureBlendMode(ctx->screenshot_texture, SDL_BLENDMODE_BLEND);
    return ctx->screenshot_texture;
}

// ---- passes -------------------------------------------------------------------------------

static void interp_begin_pass(scene_interp *in, const scene_record *rec)
{
    render_context *ctx = in->ctx;
    scene_pass *p = &in->pass;
    const scene_value *f = rec->fields;
    SDL_zerop(p);
    p->active = true;
    // A replay holds a single pass, which the reader numbers 0. It gets the index of the last pass
    // back, so that interp_end_pass still treats it as the end of the block.
    p->index = in->replaying ? in->pass_count - 1 : rec->pass_index;
    p->header_offset = rec->offset;
    ctx->pass_origin_x = ctx->origin_x;
    ctx->pass_origin_y = ctx->origin_y;
    uint8_t bg_r = (uint8_t)f[SCENE_PASS_HEADER_background_r].i, bg_g = (uint8_t)f[SCENE_PASS_HEADER_background_g].i;
    uint8_t bg_b = (uint8_t)f[SCENE_PASS_HEADER_background_b].i, bg_a = (uint8_t)f[SCENE_PASS_HEADER_background_a].i;
    const char *name = f[SCENE_PASS_HEADER_target].s;
    int32_t rw = f[SCENE_PASS_HEADER_render_width].i, rh = f[SCENE_PASS_HEADER_render_height].i;
    bool clear_before = f[SCENE_PASS_HEADER_clear_before_render].i != 0;
    float s = ctx->render_scale;

    bool last = p->index == in->pass_count - 1;
    // Only the last pass of a block can feed the screenshot. During the replay the same pass has
    // to count as an ordinary one, or it would be drawn into the screenshot texture again.
    p->screenshot = last && in->take_screenshot && !in->replaying;
    if (p->screenshot && !interp_screenshot_texture(ctx)) {
        // Without the screenshot texture the pass is an ordinary one.
        p->screenshot = false;
        in->take_screenshot = false;
    }
    SDL_Texture *target = nullptr;
    bool target_ok = true;
    // Every header outside a replay takes a number, drawn or not, because the plan refers to
    // passes by their place in the scene. A replayed pass was counted on its first reading and
    // gets -1.
    int32_t ordinal = in->replaying ? -1 : in->next_ordinal++;
    if (!p->screenshot && name && skip_plan_leaves_undrawn(in->plan, ordinal)) {
        // A later pass of the frame draws this target again before anything shows it.
        p->draws = false;
        return;
    }
    if (p->screenshot) {
        target = ctx->screenshot_texture;
    } else if (name) {
        // Named targets are made at the render scale: a pass of 100 x 50 at scale 1.5 gets a
        // texture of 150 x 75. The scale is kept with the entry, so that sprites cut from the
        // target can convert their source rectangles.
        texture_entry *e = render_target_acquire(ctx, name, scene_i32_from_double((double)rw * s), scene_i32_from_double((double)rh * s), s);
        target = e ? e->texture : nullptr;
        target_ok = target != nullptr;
    } else {
        p->top_level = true;
    }
    // A skipped scene still draws its named targets, which later scenes may use, but not its
    // top-level passes. The exception is a block that takes a screenshot, whose top-level passes
    // are drawn in full.
    p->draws = target_ok && !(p->top_level && in->skip && !in->block_takes_screenshot);
    if (target_ok && target != in->current_target) {
        in->current_target = target;
        interp_set_target(in, target);
        // In logical units of the pass itself: a pass of 200 x 100 has its centred origin at (100,
        // 50) and the y of its bottom origin at 100. The render scale is applied later, by the
        // placement.
        ctx->pass_origin_x = ctx->origin_center ? rw / 2 : ctx->origin_x;
        ctx->pass_origin_y = ctx->origin_center ? rh / 2 : rh;
    }
    // The letterbox offsets belong to pictures that cover the native size. A named target holds
    // only its own area, so its drawing starts at its corner.
    bool offsets = p->top_level || p->screenshot;
    p->place = scene_placement_params{(float)ctx->pass_origin_x, (float)ctx->pass_origin_y, s,
                                      offsets ? (float)ctx->render_offset_x : 0.0f, offsets ? (float)ctx->render_offset_y : 0.0f,
                                      ctx->size_events_enabled != 0};
    if (p->draws) {
        if (p->top_level) {
            interp_begin_window_clear(in, bg_r, bg_g, bg_b, bg_a);
            ctx->clear_color[0] = bg_r;
            ctx->clear_color[1] = bg_g;
            ctx->clear_color[2] = bg_b;
            ctx->window_uncleared = 0;
        } else if (clear_before) {
            interp_clear(ctx, bg_r, bg_g, bg_b, bg_a);
        }
    }
    // A top-level pass of a skipped scene leaves the top-level target alone: nothing of it is
    // composited, and the target keeps the last frame shown (the notice strip draws it again).
    if (p->top_level && p->draws) {
        // Top-level passes draw into a native-size target that is composited at the pass end;
        // without it they draw on the window directly.
        texture_entry *top = render_target_acquire(ctx, TOP_LEVEL_TARGET, ctx->native_w, ctx->native_h, s);
        // Without a target texture the pass draws straight on the window, so the clear cannot
        // wait: made at the end of the pass, it would wipe what the pass drew.
        if (!top || !top->texture) interp_finish_window_clear(in);
        interp_set_target(in, top ? top->texture : nullptr);
        // The background's own alpha is replaced by 255, which makes the target opaque when it is
        // copied to the window.
        interp_clear(ctx, ctx->clear_color[0], ctx->clear_color[1], ctx->clear_color[2], 255);
    }
}

static bool interp_walk(scene_interp *in, const uint8_t *data, uint64_t size, scene_read_result *result);

// The screenshot pass is read again as the ordinary pass it also is: its bytes, behind a scene
// header and a one-pass block, go through the reader once more.
static void interp_replay_screenshot_pass(scene_interp *in, uint64_t pass_end_offset)
{
    // The given offset is where the end tag starts; four more bytes take in the tag, so the copy
    // holds a complete pass.
    uint64_t start = in->pass.header_offset, end = pass_end_offset + 4;
    uint64_t body = end - start;
    uint8_t *copy = (uint8_t *)SDL_malloc((size_t)(SCENE_HEADER_SIZE + 12 + body));
    if (!copy) return;
    // The scene header, then the passes tag with a count of one and a zero, so the copy reads as a
    // scene of its own.
    int32_t prefix[5] = {0, 1, SCENE_TAG_PASSES, 1, 0};
    SDL_memcpy(copy, prefix, sizeof prefix);
    SDL_memcpy(copy + sizeof prefix, in->data + start, (size_t)body);
    // Both flags must be set before the walk. The first keeps the pass out of the screenshot
    // texture, and the second makes interp_record ignore the block record in front of the copy, so
    // that the real pass count survives.
    in->take_screenshot = false;
    in->replaying = true;
    const uint8_t *saved_data = in->data;
    // Record offsets now count from the start of the copy, so the data pointer has to match them
    // until the walk is over.
    in->data = copy;
    scene_read_result ignored;
    interp_walk(in, copy, sizeof prefix + body, &ignored);
    in->data = saved_data;
    in->replaying = false;
    SDL_free(copy);
}

static void interp_composite_top_level(scene_interp *in)
{
    render_context *ctx = in->ctx;
    // Looked up by name again with the size and scale used at the start of the pass, which finds
    // the target just drawn, unless it could not be made.
    texture_entry *top = render_target_acquire(ctx, TOP_LEVEL_TARGET, ctx->native_w, ctx->native_h, ctx->render_scale);
    interp_set_target(in, nullptr);
    // The window has to be cleared before the picture goes on it, and the clear happens even when
    // there is no texture to copy.
    interp_finish_window_clear(in);
    if (!top || !top->texture || !ctx->renderer) return;
    SDL_SetTextureScaleMode(top->texture, ctx->default_texture_scale_mode == 1 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    // A true result means the shader code has taken the copy, so the plain copy below must not be
    // made as well. The flush draws it now, while the window is still the target.
    if (draw_shader_render_copy(ctx, "", top->texture, nullptr, &ctx->presentation, 0, nullptr, SDL_FLIP_NONE)) {
        draw_shader_flush(ctx);
        return;
    }
    SDL_RenderCopyF(ctx->renderer, top->texture, nullptr, &ctx->presentation);
}

static void interp_end_pass(scene_interp *in, uint64_t offset)
{
    render_context *ctx = in->ctx;
    scene_pass *p = &in->pass;
    if (!p->active) return;
    // The replay runs its own begin and end on the same pass record and leaves it closed, so
    // nothing more may be done to it here.
    if (p->screenshot) {
        interp_replay_screenshot_pass(in, offset);
        return;
    }
    if (p->top_level) {
        if (p->draws) interp_composite_top_level(in);
        else interp_set_target(in, nullptr);
    }
    p->active = false;
    // After the last pass of a block, drawing goes back to the window and to the window's origin,
    // so that a named target does not stay current for the commands that follow.
    if (p->index == in->pass_count - 1 && in->current_target) {
        in->current_target = nullptr;
        interp_set_target(in, nullptr);
        ctx->pass_origin_x = ctx->origin_x;
        ctx->pass_origin_y = ctx->origin_y;
    }
}

// ---- primitives ---------------------------------------------------------------------------

static void interp_rect(scene_interp *in, const scene_value *f, bool filled)
{
    SDL_Renderer *renderer = in->ctx->renderer;
    if (!renderer) return;
    SDL_SetRenderDrawColor(renderer, (uint8_t)clamp_255(f[SCENE_SOLID_r].i), (uint8_t)clamp_255(f[SCENE_SOLID_g].i),
                           (uint8_t)clamp_255(f[SCENE_SOLID_b].i), (uint8_t)clamp_255(f[SCENE_SOLID_a].i));
    SDL_SetRenderDrawBlendMode(renderer, scene_blend_mode(f[SCENE_SOLID_blendmode_enum].i));
    // Rectangles hand their anchors to the placement, whereas interp_sprite passes zeros and
    // applies the anchors to the placed size itself.
    SDL_FRect r = scene_place_rect(&in->pass.place, f[SCENE_SOLID_x].f, f[SCENE_SOLID_y].f, f[SCENE_SOLID_w].f,
                                   f[SCENE_SOLID_h].f, f[SCENE_SOLID_anchor_x].f, f[SCENE_SOLID_anchor_y].f);
    if (filled) SDL_RenderFillRectF(renderer, &r);
    else SDL_RenderDrawRectF(renderer, &r);
}

static void interp_line(scene_interp *in, const scene_value *f)
{
    SDL_Renderer *renderer = in->ctx->renderer;
    if (!renderer) return;
    SDL_SetRenderDrawColor(renderer, (uint8_t)clamp_255(f[SCENE_LINE_r].i), (uint8_t)clamp_255(f[SCENE_LINE_g].i),
                           (uint8_t)clamp_255(f[SCENE_LINE_b].i), (uint8_t)clamp_255(f[SCENE_LINE_a].i));
    SDL_SetRenderDrawBlendMode(renderer, scene_blend_mode(f[SCENE_LINE_blendmode_enum].i));
    float x1, y1, x2, y2;
    scene_place_point(&in->pass.place, f[SCENE_LINE_x].f, f[SCENE_LINE_y].f, &x1, &y1);
    scene_place_point(&in->pass.place, f[SCENE_LINE_x2].f, f[SCENE_LINE_y2].f, &x2, &y2);
    SDL_RenderDrawLineF(renderer, x1, y1, x2, y2);
}

static float interp_texture_factor(const render_context *ctx, const texture_ref *tex, int32_t texture_scale)
{
    // A render target was drawn at the scale stored with it, so that scale converts its source
    // rectangle and the sprite's own texture scale is ignored.
    if (tex->kind == TEXTURE_KIND_RENDER_TARGET) return tex->scale;
    return scene_texture_scale_factor(texture_scale, ctx->render_scale);
}

static void interp_sprite_texture(scene_interp *in, const char *path, int32_t len, texture_ref *out)
{
    // Saves the map lookup in a run of sprites with the same path. Lengths are compared first, and
    // the bytes only when there are some, so two empty or missing paths match without reading
    // memory.
    if (in->last_texture_valid && len == in->last_path_len && (len <= 0 || SDL_memcmp(path, in->last_path, (size_t)len) == 0)) {
        *out = in->last_texture;
        return;
    }
    lookup_texture(in->ctx, path, out);
    in->last_texture_valid = true;
    in->last_path = path;
    in->last_path_len = len;
    in->last_texture = *out;
}

static void interp_sprite(scene_interp *in, const scene_value *f)
{
    render_context *ctx = in->ctx;
    if (!ctx->renderer) return;
    const char *path = f[SCENE_SPRITE_path].s;
    SDL_FRect dst = scene_place_rect(&in->pass.place, f[SCENE_SPRITE_x].f, f[SCENE_SPRITE_y].f, f[SCENE_SPRITE_w].f,
                                     f[SCENE_SPRITE_h].f, 0, 0);
    texture_ref tex;
    interp_sprite_texture(in, path, f[SCENE_SPRITE_path].len, &tex);
    if (!tex.texture) return;
    SDL_ScaleMode scale_mode = render_scale_mode_for_quality(f[SCENE_SPRITE_scale_quality].i);
    // While batching, earlier sprites of the same texture may still be waiting to be drawn, so the
    // change of scale mode goes through the batch and not straight to the texture.
    if (in->batch) sprite_batch_set_scale_mode(ctx->renderer, tex.texture, scale_mode);
    else SDL_SetTextureScaleMode(tex.texture, scale_mode);
    if (tex.w == 0 || tex.h == 0) return;
    sprite_source_input src_in = {
        f[SCENE_SPRITE_tile_x].f, f[SCENE_SPRITE_tile_y].f, f[SCENE_SPRITE_tile_w].f, f[SCENE_SPRITE_tile_h].f,
        f[SCENE_SPRITE_source_x].f, f[SCENE_SPRITE_source_y].f, f[SCENE_SPRITE_source_w].f, f[SCENE_SPRITE_source_h].f,
        interp_texture_factor(ctx, &tex, f[SCENE_SPRITE_texture_scale].i), tex.w, tex.h,
    };
    SDL_FRect src;
    if (!scene_sprite_source(&src_in, &src) || dst.w == 0 || dst.h == 0) return;
    // The warned flag on the entry limits this to one message per texture entry; the sprite is
    // drawn either way.
    if (tex.entry && !tex.entry->warned &&
        (src.y + src.h > tex.h || src.x < 0 || src.x + src.w > tex.w || src.y < 0)) {
        tex.entry->warned = 1;
        log_warn("Render",
                 "* WARNING: You are rendering passed the boundaries of the =%s=.\nThis will cause stretching of the sprite.\n=%s='s dimensions: { w: %d, h: %d }.\nThe ~rect~ you requested was: { x: %f, y: %f, w: %f, h: %f }.",
                 path ? path : "", path ? path : "", (int)tex.w, (int)tex.h, (double)src.x, (double)src.y, (double)src.w,
                 (double)src.h);
    }
    // Applied after placement, when the final width and height are known. Screen y grows
    // downwards, so a vertical anchor moves the sprite down: 0.5 on a sprite 40 pixels high adds
    // 20 to y.
    dst.x -= f[SCENE_SPRITE_anchor_x].f * dst.w;
    dst.y += f[SCENE_SPRITE_anchor_y].f * dst.h;
    // SDL wants the turning point relative to the top left corner of the destination. The game's
    // vertical anchor counts from the bottom, so 0 becomes the full height and 1 becomes 0.
    SDL_FPoint center = {f[SCENE_SPRITE_angle_anchor_x].f * dst.w, (1 - f[SCENE_SPRITE_angle_anchor_y].f) * dst.h};
    int flip = SDL_FLIP_NONE;
    if (f[SCENE_SPRITE_flip_horizontally].i) flip |= SDL_FLIP_HORIZONTAL;
    if (f[SCENE_SPRITE_flip_vertically].i) flip |= SDL_FLIP_VERTICAL;
    const SDL_Color color = {(uint8_t)clamp_255(f[SCENE_SPRITE_r].i), (uint8_t)clamp_255(f[SCENE_SPRITE_g].i),
                             (uint8_t)clamp_255(f[SCENE_SPRITE_b].i), (uint8_t)clamp_255(f[SCENE_SPRITE_a].i)};
    const SDL_BlendMode blend = scene_raw_or_table_blend(f[SCENE_SPRITE_blendmode].i, f[SCENE_SPRITE_blendmode_enum].i);
    // SDL 2 takes whole-pixel source rectangles.
    SDL_Rect src_px = {scene_i32_from_double(src.x), scene_i32_from_double(src.y), scene_i32_from_double(src.w),
                       scene_i32_from_double(src.h)};
    if (tex.uniform && !texture_uniform_source(&src_px, &src_px)) return;
    const double angle = scene_sprite_angle(f[SCENE_SPRITE_angle].f);
    // A render target drawn as a sprite goes through the game shader of its pass, when it has
    // one; the shader reads the texture's colour and blend modes.
    bool render_target = tex.kind == TEXTURE_KIND_RENDER_TARGET;
    if (in->batch && !render_target) {
        draw_shader_flush(ctx);   // shaded copies collected before this one are drawn first
        sprite_batch_add(ctx->renderer, tex.texture, blend, &src_px, &dst, angle, &center, (SDL_RendererFlip)flip, color);
        return;
    }
    // This sprite is drawn directly, so the batched ones before it have to be drawn first, both to
    // keep the order and because the calls below change the state of a texture.
    if (in->batch) sprite_batch_flush(ctx->renderer);
    // Colour, alpha and blend mode stay on the texture after the draw, so they are set for every
    // sprite drawn this way and cannot be left out when they happen to be white.
    SDL_SetTextureColorMod(tex.texture, color.r, color.g, color.b);
    SDL_SetTextureAlphaMod(tex.texture, color.a);
    SDL_SetTextureBlendMode(tex.texture, blend);
    if (render_target && draw_shader_render_copy(ctx, path, tex.texture, &src_px, &dst, angle, &center, (SDL_RendererFlip)flip))
        return;
    draw_shader_flush(ctx);   // shaded copies collected before this one are drawn first
    SDL_RenderCopyExF(ctx->renderer, tex.texture, &src_px, &dst, angle, &center, (SDL_RendererFlip)flip);
}

static void interp_triangle(scene_interp *in, const scene_value *f)
{
    render_context *ctx = in->ctx;
    if (!ctx->renderer) return;
    // These tables give the field numbers for each corner, so one loop can handle three corners
    // whose fields are named separately.
    static const int32_t pos[3][2] = {{SCENE_TRIANGLE_x, SCENE_TRIANGLE_y}, {SCENE_TRIANGLE_x2, SCENE_TRIANGLE_y2},
                                      {SCENE_TRIANGLE_x3, SCENE_TRIANGLE_y3}};
    static const int32_t col[3][4] = {
        {SCENE_TRIANGLE_r, SCENE_TRIANGLE_g, SCENE_TRIANGLE_b, SCENE_TRIANGLE_a},
        {SCENE_TRIANGLE_r2, SCENE_TRIANGLE_g2, SCENE_TRIANGLE_b2, SCENE_TRIANGLE_a2},
        {SCENE_TRIANGLE_r3, SCENE_TRIANGLE_g3, SCENE_TRIANGLE_b3, SCENE_TRIANGLE_a3}};
    static const int32_t uv[3][2] = {{SCENE_TRIANGLE_source_x, SCENE_TRIANGLE_source_y},
                                     {SCENE_TRIANGLE_source_x2, SCENE_TRIANGLE_source_y2},
                                     {SCENE_TRIANGLE_source_x3, SCENE_TRIANGLE_source_y3}};
    texture_ref tex;
    lookup_texture(ctx, f[SCENE_TRIANGLE_path].s, &tex);
    if (!tex.texture || tex.w == 0 || tex.h == 0) return;
    float factor = interp_texture_factor(ctx, &tex, f[SCENE_TRIANGLE_texture_scale].i);
    float corners[3][2], source[3][2];
    for (int k = 0; k < 3; k++) {
        corners[k][0] = f[pos[k][0]].f;
        corners[k][1] = f[pos[k][1]].f;
        source[k][0] = f[uv[k][0]].f * factor;
        source[k][1] = f[uv[k][1]].f * factor;
    }
    // Comes after the factor has been applied, because the default source it fills in is already
    // in texture pixels.
    scene_triangle_default_source(corners, source, (float)tex.w, (float)tex.h);
    SDL_Vertex v[3];
    for (int k = 0; k < 3; k++) {
        scene_place_point(&in->pass.place, corners[k][0], corners[k][1], &v[k].position.x, &v[k].position.y);
        v[k].color = SDL_Color{(uint8_t)clamp_255(f[col[k][0]].i), (uint8_t)clamp_255(f[col[k][1]].i),
                               (uint8_t)clamp_255(f[col[k][2]].i), (uint8_t)clamp_255(f[col[k][3]].i)};
        // SDL takes texture coordinates from 0 to 1 with y from the top, while the source counts
        // from the bottom: a source_y of 0 becomes 1, the lower edge.
        v[k].tex_coord.x = source[k][0] / tex.w;
        v[k].tex_coord.y = 1 - source[k][1] / tex.h;
    }
    SDL_BlendMode blend = scene_raw_or_table_blend(f[SCENE_TRIANGLE_blendmode].i, f[SCENE_TRIANGLE_blendmode_enum].i);
    SDL_SetTextureBlendMode(tex.texture, blend);
    // SDL blends textured geometry by the texture's mode and untextured geometry by the renderer's
    // draw mode. Both are set, as the white texture is dropped below.
    SDL_SetRenderDrawBlendMode(ctx->renderer, blend);
    // The white texture only multiplies the vertex colours by one: draw them alone.
    SDL_Texture *texture = tex.texture == ctx->white_texture ? nullptr : tex.texture;
    SDL_RenderGeometry(ctx->renderer, texture, v, 3, nullptr, 0);
}

// ---- screenshots --------------------------------------------------------------------------

static void interp_screenshot(scene_interp *in, const scene_value *f)
{
    // Reads pixels from the screenshot texture, which a screenshot pass must have drawn before.
    // The requested rectangle is in logical units and is checked against the logical size, then
    // placed like top-level drawing to find the pixels.
    render_context *ctx = in->ctx;
    const char *path = f[SCENE_SCREENSHOT_path].s ? f[SCENE_SCREENSHOT_path].s : "";
    float x = f[SCENE_SCREENSHOT_x].f, y = f[SCENE_SCREENSHOT_y].f, w = f[SCENE_SCREENSHOT_w].f, h = f[SCENE_SCREENSHOT_h].f;
    int32_t lw = ctx->aspect.w, lh = ctx->aspect.h;
    // Written so that a NaN anywhere fails the check: every comparison with NaN is false.
    if (!(x >= 0 && y >= 0 && x + w <= lw && y + h <= lh)) {
        log_warn("Render",
                 "* WARNING: You are screen-shotting passed the boundaries of the game's logical w/h.\nIgnoring screenshot with path =%s=.\nGame's logical w/h: { w: %d, h: %d }.\nThe ~rect~ you are screenshotting: { x: %f, y: %f, w: %f, h: %f }.",
                 path, (int)lw, (int)lh, (double)x, (double)y, (double)w, (double)h);
        return;
    }
    if (!ctx->screenshot_texture || !ctx->renderer) return;
    // Files land inside the game folder only.
    if (!util_safe_relative_path(path) || !ctx->game_dir) {
        log_warn("Render", "Refusing to write the screenshot =%s=: the path must be relative and stay inside the game folder.", path);
        return;
    }
    scene_placement_params top = {(float)ctx->origin_x, (float)ctx->origin_y, ctx->render_scale, (float)ctx->render_offset_x,
                                  (float)ctx->render_offset_y, true};
    SDL_FRect placed = scene_place_rect(&top, x, y, w, h, 0, 0);
    SDL_Rect rect = {scene_i32_from_double(placed.x), scene_i32_from_double(placed.y), scene_i32_from_double(placed.w),
                     scene_i32_from_double(placed.h)};
    if (rect.w <= 0 || rect.h <= 0) return;
    // Four bytes per pixel, with the count multiplied as size_t so that a large rectangle does not
    // overflow an int.
    uint8_t *pixels = (uint8_t *)SDL_calloc((size_t)rect.w * (size_t)rect.h, 4);
    if (!pixels) return;
    SDL_SetRenderTarget(ctx->renderer, ctx->screenshot_texture);
    int read = SDL_RenderReadPixels(ctx->renderer, &rect, SDL_PIXELFORMAT_ABGR8888, pixels, rect.w * 4);
    // The window becomes the target again before the result is looked at, so a failed read does
    // not leave later drawing in the screenshot texture.
    SDL_SetRenderTarget(ctx->renderer, nullptr);
    if (read == 0) {
        int key_a = f[SCENE_SCREENSHOT_a].i;
        // An alpha of 255 means no keying, and the picture is written as it was read.
        if (key_a != 255)
            scene_chroma_key(pixels, rect.w, rect.h, f[SCENE_SCREENSHOT_tolerance].i, f[SCENE_SCREENSHOT_r].i,
                             f[SCENE_SCREENSHOT_g].i, f[SCENE_SCREENSHOT_b].i, key_a);
        size_t len = 0;
        uint8_t *png = encode_png(pixels, rect.w, rect.h, rect.w, rect.h, &len);
        if (png) write_native_file(false, ctx->game_dir, path, png, len);
        SDL_free(png);
    }
    SDL_free(pixels);
}

// ---- one-shot commands --------------------------------------------------------------------

static void interp_center_window(render_context *ctx)
{
    int display = SDL_GetWindowDisplayIndex(ctx->window);
    // SDL returns a negative index when it cannot tell the display; the first display is used
    // then.
    if (display < 0) display = 0;
    SDL_SetWindowPosition(ctx->window, SDL_WINDOWPOS_CENTERED_DISPLAY(display), SDL_WINDOWPOS_CENTERED_DISPLAY(display));
}

static float interp_snap_window_scale(float scale)
{
    // A shorter table than the one in render_hd_step, also in descending order. A scale of 1.8
    // snaps to 1.75, which makes a 1280 x 720 game's window 2240 x 1260.
    static const float steps[] = {4, 3, 2.5f, 2, 1.75f, 1.5f, 1.25f, 1, 0.75f, 0.5f, 0.25f};
    for (float step : steps) {
        if (scale >= step) return step;
    }
    return 0.1f;
}

static void interp_window_scale(render_context *ctx, float scale)
{
    float s = interp_snap_window_scale(scale);
    int w = (int)(ctx->aspect.w * s), h = (int)(ctx->aspect.h * s);
    SDL_Rect bounds;
    int display = SDL_GetWindowDisplayIndex(ctx->window);
    if (display >= 0 && SDL_GetDisplayBounds(display, &bounds) == 0) {
        // Width and height are limited separately, so on a small display the window can lose the
        // game's aspect; the presentation and offsets computed by the size update absorb the
        // difference.
        w = SDL_min(w, bounds.w);
        h = SDL_min(h, bounds.h);
    }
    // The window is taken out of the maximized or minimized state before it gets a new size.
    SDL_RestoreWindow(ctx->window);
    SDL_SetWindowSize(ctx->window, w, h);
    interp_center_window(ctx);
    render_context_update_sizes(ctx);
}

static void interp_upload_pixels(render_context *ctx, const scene_value *f)
{
    const char *name = f[SCENE_UPLOAD_PIXEL_ARRAY_name].s;
    const scene_value *px = &f[SCENE_UPLOAD_PIXEL_ARRAY_pixels];
    int32_t w = f[SCENE_UPLOAD_PIXEL_ARRAY_w].i, h = f[SCENE_UPLOAD_PIXEL_ARRAY_h].i;
    if (!name || !*name || !px->s || w <= 0 || h <= 0) return;
    // The bytes must be exactly four per pixel, since SDL reads h rows of w * 4 bytes from them.
    // The product is taken in 64 bits: 40000 x 40000 x 4 does not fit in 32.
    if ((int64_t)px->len != (int64_t)w * (int64_t)h * 4) return;
    texture_entry *e = lookup_texture_no_fallback(ctx, name);
    if (!e || !ctx->renderer) return;
    // An upload of the same size reuses the texture, so a game can refresh its pixels every frame
    // without making a new one. Another size swaps the texture under the map lock, as
    // render_target_acquire does.
    if (!e->texture || e->w != w || e->h != h) {
        SDL_Texture *tex = SDL_CreateTexture(ctx->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
        if (tex) SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
        texture_cache_lock(ctx);
        if (e->texture) SDL_DestroyTexture(e->texture);
        e->texture = tex;
        e->w = w;
        e->h = h;
        texture_cache_unlock(ctx);
    }
    if (e->texture) SDL_UpdateTexture(e->texture, nullptr, px->s, w * 4);
}

static void interp_unload(render_context *ctx, const char *path)
{
    if (!path || !*path) return;
    texture_entry *e = lookup_texture_no_fallback(ctx, path);
    if (!e || !e->texture) return;
    texture_cache_lock(ctx);
    SDL_DestroyTexture(e->texture);
    // The entry itself stays in the map, so its pointer must be cleared together with the texture,
    // inside the same lock.
    e->texture = nullptr;
    texture_cache_unlock(ctx);
}

static void interp_system_cursor(render_context *ctx, const char *name)
{
    static const struct {
        const char *name;
        int number;           // SDL 3's numbering, kept in the cache key
        SDL_SystemCursor id;
    } cursors[] = {
        {"arrow", 0, SDL_SYSTEM_CURSOR_ARROW},
        {"ibeam", 1, SDL_SYSTEM_CURSOR_IBEAM},
        {"wait", 2, SDL_SYSTEM_CURSOR_WAIT},
        {"hand", 11, SDL_SYSTEM_CURSOR_HAND},
    };
    if (!name) return;
    for (const auto &c : cursors) {
        // A name missing from the table changes nothing, and the current cursor stays.
        if (SDL_strcmp(name, c.name) != 0) continue;
        char key[32];
        SDL_snprintf(key, sizeof key, "$QMLOOM$%d", c.number);
        cursor_entry *e = lookup_cursor_no_fallback(ctx, key);
        // Created once and kept in the cursor map under its key; when that fails, the default
        // cursor is shown instead.
        if (e && !e->cursor) e->cursor = SDL_CreateSystemCursor(c.id);
        SDL_Cursor *cursor = e && e->cursor ? e->cursor : SDL_GetDefaultCursor();
        if (cursor) SDL_SetCursor(cursor);
        return;
    }
}

static void interp_mouse_grab(render_context *ctx, int32_t mode)
{
    static uint32_t invalid_grab_counter;
    // Mode 0 frees the mouse, 1 confines it to the window and 2 switches to relative motion. Each
    // case sets both SDL states, so any mode can follow any other. An unknown mode changes nothing
    // and is logged at a limited rate.
    switch (mode) {
    case 0:
        SDL_SetRelativeMouseMode(SDL_FALSE);
        SDL_SetWindowMouseGrab(ctx->window, SDL_FALSE);
        break;
    case 1:
        SDL_SetRelativeMouseMode(SDL_FALSE);
        SDL_SetWindowMouseGrab(ctx->window, SDL_TRUE);
        break;
    case 2:
        SDL_SetWindowMouseGrab(ctx->window, SDL_FALSE);
        SDL_SetRelativeMouseMode(SDL_TRUE);
        break;
    default:
        log_limited(&invalid_grab_counter, "Engine", LOG_LEVEL_ERROR, "App tried to set an invalid mouse grab value of %d, ignoring", (int)mode);
        break;
    }
}

static void interp_next_display(render_context *ctx)
{
    int count = SDL_GetNumVideoDisplays();
    int current = SDL_GetWindowDisplayIndex(ctx->window);
    if (count < 2 || current < 0) return;
    SDL_Rect cur;
    if (SDL_GetDisplayBounds(current, &cur) != 0) return;
    // Finds the nearest display that starts further right and, in case there is none, the
    // leftmost. With displays at x = 0, 1920 and 3840, a window on the second moves to the third
    // and one on the third goes back to the first.
    int right = -1, leftmost = -1, right_x = 0, leftmost_x = 0;
    for (int i = 0; i < count; i++) {
        SDL_Rect b;
        if (SDL_GetDisplayBounds(i, &b) != 0) continue;
        if (b.x > cur.x && (right < 0 || b.x < right_x)) {
            right = i;
            right_x = b.x;
        }
        if (leftmost < 0 || b.x < leftmost_x) {
            leftmost = i;
            leftmost_x = b.x;
        }
    }
    int target = right >= 0 ? right : leftmost;
    if (target < 0 || target == current) return;
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(target, &mode) != 0) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(ctx->window, &w, &h);
    // A window that fits keeps its size. One that is too large in either direction takes the
    // display's full size.
    if (w > mode.w || h > mode.h) SDL_SetWindowSize(ctx->window, mode.w, mode.h);
    SDL_SetWindowPosition(ctx->window, SDL_WINDOWPOS_CENTERED_DISPLAY(target), SDL_WINDOWPOS_CENTERED_DISPLAY(target));
    render_context_update_sizes(ctx);
}

static void interp_toggle_orientation(render_context *ctx, bool resize)
{
    bool portrait = interp_cvar_text_is(&cvar_game_metadata_orientation_current, "portrait");
    // The cvar is changed first because render_context_update_orientation reads it to work out the
    // new logical size.
    cvar_force_set("game_metadata.orientation_current", portrait ? "landscape" : "portrait");
    render_context_update_orientation(ctx);
    if (resize) {
        SDL_SetWindowSize(ctx->window, ctx->logical_w, ctx->logical_h);
        interp_center_window(ctx);
    }
    render_context_update_sizes(ctx);
}

static void interp_set_int_cvar(const char *name, int32_t value)
{
    // Sixteen bytes hold the longest 32-bit value, eleven characters with the sign, and the
    // terminator.
    char text[16];
    SDL_snprintf(text, sizeof text, "%d", (int)value);
    cvar_force_set(name, text);
}

static void interp_open_url(const char *url)
{
    // Only web and mail links leave the engine.
    if (!url) return;
    // Each comparison covers exactly the length of its prefix, so a new scheme needs its own count
    // here. Other addresses are dropped without a message.
    if (SDL_strncmp(url, "http://", 7) == 0 || SDL_strncmp(url, "https://", 8) == 0 || SDL_strncmp(url, "mailto:", 7) == 0)
        SDL_OpenURL(url);
}

static void interp_command(scene_interp *in, const scene_record *rec)
{
    render_context *ctx = in->ctx;
    const scene_value *f = rec->fields;
    switch (rec->layout_id) {
    case SCENE_TAG_SCREENSHOT: interp_screenshot(in, f); break;
    case SCENE_TAG_SET_GRID:
        ctx->origin_center = f[SCENE_SET_GRID_origin_center].i != 0;
        render_context_update_origin(ctx);
        ctx->size_events_enabled = 1;
        ctx->size_changed = 1;
        break;
    case SCENE_TAG_SET_ASPECT:
        ctx->aspect_mode = f[SCENE_SET_ASPECT_aspect_mode].i;
        ctx->aspect_size = f[SCENE_SET_ASPECT_aspect_size].i;
        // The order matters: the orientation update turns the new aspect into a logical size,
        // which the size and origin updates then read.
        render_context_update_orientation(ctx);
        render_context_update_sizes(ctx);
        render_context_update_origin(ctx);
        ctx->size_events_enabled = 1;
        ctx->size_changed = 1;
        break;
    case SCENE_TAG_UNLOAD_SPRITE: interp_unload(ctx, f[SCENE_UNLOAD_SPRITE_path].s); break;
    case SCENE_TAG_TOGGLE_CURSOR: SDL_ShowCursor(f[SCENE_TOGGLE_CURSOR_visible].i ? SDL_ENABLE : SDL_DISABLE); break;
    case SCENE_TAG_TOGGLE_FULLSCREEN:
        SDL_SetWindowFullscreen(ctx->window, f[SCENE_TOGGLE_FULLSCREEN_fullscreen].i ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        break;
    case SCENE_TAG_SET_WINDOW_SCALE: interp_window_scale(ctx, f[SCENE_SET_WINDOW_SCALE_scale].f); break;
    case SCENE_TAG_UPLOAD_PIXEL_ARRAY: interp_upload_pixels(ctx, f); break;
    case SCENE_TAG_OPEN_URL: interp_open_url(f[SCENE_OPEN_URL_url].s); break;
    case SCENE_TAG_SET_CURSOR: {
        SDL_Cursor *cursor = lookup_cursor(ctx, f[SCENE_SET_CURSOR_path].s, f[SCENE_SET_CURSOR_hot_x].i, f[SCENE_SET_CURSOR_hot_y].i);
        if (cursor) SDL_SetCursor(cursor);
        break;
    }
    case SCENE_TAG_SET_SYSTEM_CURSOR: interp_system_cursor(ctx, f[SCENE_SET_SYSTEM_CURSOR_name].s); break;
    case SCENE_TAG_SET_MOUSE_GRAB: interp_mouse_grab(ctx, f[SCENE_SET_MOUSE_GRAB_mode].i); break;
    case SCENE_TAG_SET_WINDOW_TITLE:
        SDL_SetWindowTitle(ctx->window, f[SCENE_SET_WINDOW_TITLE_title].s ? f[SCENE_SET_WINDOW_TITLE_title].s : "");
        break;
    case SCENE_TAG_MOVE_WINDOW_TO_NEXT_DISPLAY: interp_next_display(ctx); break;
    case SCENE_TAG_MAXIMIZE_WINDOW:
        if (!(SDL_GetWindowFlags(ctx->window) & SDL_WINDOW_MAXIMIZED)) SDL_MaximizeWindow(ctx->window);
        render_context_update_sizes(ctx);
        break;
    case SCENE_TAG_TOGGLE_ORIENTATION: interp_toggle_orientation(ctx, true); break;
    case SCENE_TAG_TOGGLE_ORIENTATION_NO_RESIZE: interp_toggle_orientation(ctx, false); break;
    case SCENE_TAG_SET_SCALE_QUALITY: {
        int32_t quality = f[SCENE_SET_SCALE_QUALITY_quality].i;
        interp_set_int_cvar("game_metadata.scale_quality", quality);
        // The hint affects textures created from now on; those that already exist keep the mode
        // they have until something sets it.
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, render_scale_mode_for_quality(quality) == SDL_ScaleModeLinear ? "linear" : "nearest");
        break;
    }
    case SCENE_TAG_SET_HD_MAX_SCALE:
        // Stored first, since the size update reads the limit from the cvar.
        interp_set_int_cvar("game_metadata.hd_max_scale", f[SCENE_SET_HD_MAX_SCALE_value].i);
        render_context_update_sizes(ctx);
        break;
    case SCENE_TAG_TOGGLE_HD_LETTERBOX:
        cvar_force_set("game_metadata.hd_letterbox", cvar_game_metadata_hd_letterbox ? "false" : "true");
        render_context_update_sizes(ctx);
        break;
    case SCENE_TAG_SET_WINDOW_SIZE:
        SDL_RestoreWindow(ctx->window);
        SDL_SetWindowSize(ctx->window, f[SCENE_SET_WINDOW_SIZE_w].i, f[SCENE_SET_WINDOW_SIZE_h].i);
        interp_center_window(ctx);
        render_context_update_sizes(ctx);
        break;
    case SCENE_TAG_SET_WINDOW_POSITION:
        SDL_SetWindowPosition(ctx->window, f[SCENE_SET_WINDOW_POSITION_x].i, f[SCENE_SET_WINDOW_POSITION_y].i);
        render_context_update_sizes(ctx);
        break;
    case SCENE_TAG_RAISE_WINDOW: SDL_RaiseWindow(ctx->window); break;
    case SCENE_TAG_START_TEXT_INPUT: SDL_StartTextInput(); break;
    case SCENE_TAG_STOP_TEXT_INPUT: SDL_StopTextInput(); break;
    case SCENE_TAG_RESET_TEXTURE_CACHE:
        texture_map_reset(ctx);
        draw_shader_mark_rebuild(false);
        break;
    case SCENE_TAG_A11Y_NODES:
        a11yviews_begin();
        // The nodes follow as records of their own and interp_a11y_node counts them down. A count
        // of zero or less has to be closed at once, because no node will come to do it.
        in->a11y_nodes_left = f[SCENE_A11Y_NODES_count].i;
        if (in->a11y_nodes_left <= 0) a11yviews_end();
        break;
    default: break;
    }
}

static void interp_a11y_node(scene_interp *in, const scene_value *f)
{
    // Nodes beyond the announced count are ignored. The last one expected closes the list, so that
    // each begin is matched by one end.
    if (in->a11y_nodes_left <= 0) return;
    a11yviews_queue(f[SCENE_A11Y_NODE_a11y_id].s, f[SCENE_A11Y_NODE_a11y_id].len, f[SCENE_A11Y_NODE_a11y_text].s,
                    f[SCENE_A11Y_NODE_a11y_text].len, f[SCENE_A11Y_NODE_a11y_trait].s, f[SCENE_A11Y_NODE_a11y_trait].len,
                    f[SCENE_A11Y_NODE_a11y_notification_target].s, f[SCENE_A11Y_NODE_a11y_notification_target].len,
                    f[SCENE_A11Y_NODE_x].f, f[SCENE_A11Y_NODE_y].f, f[SCENE_A11Y_NODE_w].f, f[SCENE_A11Y_NODE_h].f);
    if (--in->a11y_nodes_left == 0) a11yviews_end();
}

// ---- the walk -----------------------------------------------------------------------------

static bool interp_record(const scene_record *rec, void *user)
{
    scene_interp *in = (scene_interp *)user;
    // Whatever else a record does to the renderer comes after the sprites before it: batched
    // ones and shaded copies collected while sprites follow one another.
    if (rec->layout_id != SCENE_TAG_SPRITE) {
        in->last_texture_valid = false;
        if (in->batch) sprite_batch_flush(in->ctx->renderer);
        draw_shader_flush(in->ctx);
    }
    switch (rec->layout_id) {
    case SCENE_TAG_PASSES:
        // The block record in front of a replayed pass must not replace the pass count of the real
        // block.
        if (in->replaying) return true;
        in->pass_count = rec->fields[SCENE_PASSES_pass_count].i;
        in->take_screenshot = rec->fields[SCENE_PASSES_take_screenshot].i != 0;
        // A scene holds one block of passes; scenes joined by the queue bound hold one each.
        in->block_takes_screenshot = in->take_screenshot;
        in->current_target = nullptr;
        return true;
    case SCENE_LAYOUT_PASS_HEADER: interp_begin_pass(in, rec); return true;
    case SCENE_TAG_PASS_END: interp_end_pass(in, rec->offset); return true;
    case SCENE_TAG_SOLID:
    case SCENE_TAG_BORDER:
        if (in->pass.draws) interp_rect(in, rec->fields, rec->layout_id == SCENE_TAG_SOLID);
        return true;
    case SCENE_TAG_LINE:
        if (in->pass.draws) interp_line(in, rec->fields);
        return true;
    case SCENE_TAG_SPRITE:
        if (in->pass.draws) interp_sprite(in, rec->fields);
        return true;
    case SCENE_TAG_TRIANGLE:
        if (in->pass.draws) interp_triangle(in, rec->fields);
        return true;
    case SCENE_TAG_LABEL:
        // The last argument is true only for a pass with a named target, neither top-level nor
        // drawn for a screenshot.
        if (in->pass.draws) scene_label_draw(in->ctx, rec->fields, &in->pass.place, !in->pass.top_level && !in->pass.screenshot);
        return true;
    case SCENE_TAG_SHADER:          // in every pass, whether it draws or not
    case SCENE_LAYOUT_SHADER_TEXTURE:
    case SCENE_LAYOUT_SHADER_UNIFORM:
        render_shader(in->ctx, rec);
        return true;
    case SCENE_LAYOUT_A11Y_NODE: interp_a11y_node(in, rec->fields); return true;
    case -1:                        // a stray tag inside a pass
        return true;
    default:
        // What remains is carried out only if its layout places it at the top level of a scene;
        // other records are passed over and the walk goes on.
        if (rec->layout && rec->layout->placement == SCENE_PLACE_TOP) interp_command(in, rec);
        return true;
    }
}

// A pass that draws nothing (a top-level pass of a skipped scene, a target that could not be
// made) has its drawing records stepped over unread.
static bool interp_pass_draws(const scene_record *, void *user)
{
    return ((scene_interp *)user)->pass.draws;
}

static bool interp_walk(scene_interp *in, const uint8_t *data, uint64_t size, scene_read_result *result)
{
    *result = scene_read_passes(data, size, interp_record, interp_pass_draws, in);
    return result->status == SCENE_READ_END;
}

static void interp_letterbox(render_context *ctx)
{
    if (!cvar_game_metadata_hd_letterbox || !ctx->renderer) return;
    int32_t W = ctx->native_w, H = ctx->native_h, L, T;
    // L and T are the widths of the side and top bars in native pixels, so they still have to be
    // converted for the window.
    scene_letterbox_bars(W, H, ctx->render_scale, ctx->render_offset_x, ctx->render_offset_y, ctx->logical_w,
                         ctx->logical_h, &L, &T);
    if (L <= 0 && T <= 0) return;
    // Bars are given in native pixels; the window shows the native picture in its presentation.
    const SDL_FRect p = ctx->presentation;
    float sx = W > 0 ? p.w / W : 1, sy = H > 0 ? p.h / H : 1;
    // Left, bottom, right and top. With a native size of 1920 x 1080, L = 160 and T = 90, the
    // right bar starts at x = 1760 and the bottom bar at y = 990. They are drawn last and cover
    // whatever the game drew into the margins.
    const SDL_Rect bars[4] = {{0, 0, L, H}, {0, H - T, W, T}, {W - L, 0, L, H}, {0, 0, W, T}};
    SDL_SetRenderDrawBlendMode(ctx->renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
    for (const SDL_Rect &b : bars) {
        if (b.w <= 0 || b.h <= 0) continue;
        SDL_FRect r = {p.x + b.x * sx, p.y + b.y * sy, b.w * sx, b.h * sy};
        SDL_RenderFillRectF(ctx->renderer, &r);
    }
}

void draw_scene(render_context *ctx, ThreadStream *scene, bool skip)
{
    draw_scene_planned(ctx, scene, skip, nullptr);
}

void draw_scene_planned(render_context *ctx, ThreadStream *scene, bool skip, const skip_plan_scene *plan)
{
    if (!ctx || !scene) return;
    scene_interp in;
    SDL_zero(in);
    in.ctx = ctx;
    in.data = scene->data;
    in.skip = skip;
    // The plan applies to skipped scenes only; a scene that is shown draws all of its passes.
    in.plan = skip ? plan : nullptr;
    in.batch = sprite_batch_available(ctx->renderer);
    scene_read_result result;
    // A stream already marked with an error is read as empty, so none of its bytes are carried
    // out.
    interp_walk(&in, scene->data, scene->error ? 0 : scene->write_pos, &result);
    // The walk may end on a sprite, with no later record to force the waiting ones out, so both
    // batches are emptied here while the last target is still set.
    if (in.batch) sprite_batch_flush(ctx->renderer);
    draw_shader_flush(ctx);
    if (result.status == SCENE_READ_TRUNCATED || result.status == SCENE_READ_REFUSED) scene->error = 1;
    // A scene cut short inside its accessibility nodes still syncs the nodes it had.
    if (in.a11y_nodes_left > 0) a11yviews_end();
    // A scene cut short inside a top-level pass still shows what it drew.
    if (in.pass.active && in.pass.top_level && in.pass.draws) interp_composite_top_level(&in);
    // Catches a window clear whose pass was never composited. It does nothing if the clear was
    // already made.
    interp_finish_window_clear(&in);
    if (ctx->renderer) SDL_SetRenderTarget(ctx->renderer, nullptr);
    ctx->pass_origin_x = ctx->origin_x;
    ctx->pass_origin_y = ctx->origin_y;
    if (result.status == SCENE_READ_END || result.status == SCENE_READ_TRUNCATED) interp_letterbox(ctx);
    // Marks the whole stream as consumed, even when reading stopped early.
    scene->read_pos = scene->write_pos;
}

// ---- what a skipped scene leaves behind ---------------------------------------------------

namespace {

// State of the copying walk. A record's length is known only once the next one starts, so the
// record in hand is remembered here and copied one step late.
struct keep_walk {
    const uint8_t *data;
    ThreadStream *out;
    uint64_t record_start;     // the record in hand, copied when the next one starts
    bool record_kept;
    uint64_t unit_start;       // out's write position before the top-level record in hand
    bool block_screenshot;
    bool dropping;             // inside a top-level pass that a skip does not draw
    bool failed;               // out could not grow
};

}  // namespace

static void keep_copy(keep_walk *w, uint64_t end)
{
    if (!w->record_kept || end <= w->record_start) return;
    uint64_t n = end - w->record_start;
    // On failure nothing is written for this record, and keep_record then stops the walk by
    // returning false.
    if (!threadstream_reserve(w->out, n)) {
        w->failed = true;
        return;
    }
    SDL_memcpy(w->out->data + w->out->write_pos, w->data + w->record_start, (size_t)n);
    w->out->write_pos += n;
}

static bool keep_record(const scene_record *rec, void *user)
{
    keep_walk *w = (keep_walk *)user;
    // Must run before any field below changes: it still needs the start and the verdict of the
    // previous record.
    keep_copy(w, rec->offset);
    // A record outside any pass or item list starts a new unit. The position before it is where
    // the output is cut back to if the unit turns out to be incomplete.
    if (rec->pass_index < 0 && rec->item_index < 0) w->unit_start = w->out->write_pos;
    bool keep = true;
    switch (rec->layout_id) {
    case SCENE_TAG_PASSES: w->block_screenshot = rec->fields[SCENE_PASSES_take_screenshot].i != 0; break;
    // The same rule by which interp_begin_pass leaves a pass undrawn in a skip: no target name and
    // no screenshot in the block. The header itself is kept, and so is the end tag, so the block's
    // pass count stays right.
    case SCENE_LAYOUT_PASS_HEADER: w->dropping = !rec->fields[SCENE_PASS_HEADER_target].s && !w->block_screenshot; break;
    case SCENE_TAG_PASS_END: w->dropping = false; break;
    // Shader records are kept even inside a dropped pass, because interp_record carries them out
    // whether the pass draws or not.
    case SCENE_TAG_SHADER:
    case SCENE_LAYOUT_SHADER_TEXTURE:
    case SCENE_LAYOUT_SHADER_UNIFORM: break;
    default: keep = rec->pass_index < 0 || !w->dropping; break;
    }
    w->record_start = rec->offset;
    w->record_kept = keep;
    return !w->failed;
}

bool scene_keep_when_skipped(const ThreadStream *scene, ThreadStream *out)
{
    // Appends to out, so several skipped scenes can be gathered in one stream. A scene already
    // marked with an error adds nothing.
    if (!scene || !out || scene->error) return false;
    keep_walk w;
    SDL_zero(w);
    w.data = scene->data;
    w.out = out;
    w.unit_start = out->write_pos;
    scene_read_result r = scene_read(scene->data, scene->write_pos, keep_record, &w);
    // Reading stops at the start of a top-level record or block; the record in hand ends there
    // unless it belongs to the block that was cut short.
    bool read = r.status != SCENE_READ_REFUSED && r.status != SCENE_READ_CALLBACK;
    // Nothing comes after the last record to trigger its copy, so it is copied here, and only then
    // does the unit count as complete.
    if (read && w.record_start < r.offset) {
        keep_copy(&w, r.offset);
        if (!w.failed) w.unit_start = out->write_pos;
    }
    // A block cut short would run into whatever is appended after it.
    out->write_pos = w.unit_start;
    // False also for a scene that was cut short, although the complete units before the cut stay
    // in out.
    return !w.failed && (r.status == SCENE_READ_END || r.status == SCENE_READ_STOPPED);
}
