// Sprites on SDL's "opengl" renderer, drawn in batches: a run of sprites of one texture and one
// blend mode becomes one indexed GL draw of four vertices per sprite, in place of SDL's command
// per sprite and six vertices each. The vertices are the ones SDL computes for
// SDL_RenderCopyExF (the same float operations in the same order, the same triangle split) and
// are drawn under the state SDL sets for that texture and blend mode, with SDL's texture shader,
// so the pixels are the ones SDL would draw. Short runs are handed to SDL_RenderGeometryRaw
// instead, where SDL's own queue joins them.
//
// Any other drawing on the renderer must come after the pending sprites: call
// sprite_batch_flush before it. Other renderers (the software renderer) are not batched.
#pragma once
#include <cstdint>
#include <SDL.h>

// One corner as SDL's GL renderer takes it: position, colour, texture coordinate.
struct sprite_vertex {
    float x, y;
    SDL_Color color;
    float u, v;
};

// True when sprites drawn on this renderer are batched (SDL's "opengl" renderer whose GL
// functions could be had). Sets the batch up for the renderer on first use.
bool sprite_batch_available(SDL_Renderer *renderer);
// The four corners SDL_RenderCopyExF queues for a copy of src (already in texture pixels) of a
// texture of tex_w x tex_h to dst: false when SDL would draw nothing (a source outside the
// texture, or an unrotated destination outside the viewport of vp_w x vp_h).
bool sprite_batch_quad(int tex_w, int tex_h, const SDL_Rect *src, const SDL_FRect *dst, double angle,
                       const SDL_FPoint *center, SDL_RendererFlip flip, SDL_Color color, float vp_w, float vp_h,
                       sprite_vertex out[4]);
// Queues one sprite: a copy as SDL_RenderCopyExF(renderer, texture, src, dst, angle, center,
// flip) with the colour and alpha modulation of color and the blend mode.
void sprite_batch_add(SDL_Renderer *renderer, SDL_Texture *texture, SDL_BlendMode blend, const SDL_Rect *src,
                      const SDL_FRect *dst, double angle, const SDL_FPoint *center, SDL_RendererFlip flip,
                      SDL_Color color);
// Sets a texture's scale mode for the sprites that follow; the pending ones keep the mode they
// were queued with.
void sprite_batch_set_scale_mode(SDL_Renderer *renderer, SDL_Texture *texture, SDL_ScaleMode mode);
// Draws the pending sprites.
void sprite_batch_flush(SDL_Renderer *renderer);
// The GL objects are gone with their context (renderer destroyed, device reset): forget them.
// With the renderer still alive they are deleted first.
void sprite_batch_release(SDL_Renderer *renderer);

// Inspection for tests and benchmarks: sprites queued since start, GL draws made and sprites
// handed to SDL instead.
struct sprite_batch_stats {
    uint64_t sprites, gl_draws, sdl_sprites;
};
sprite_batch_stats sprite_batch_get_stats();
// On at start. Off, every sprite is drawn at once with SDL_RenderCopyExF and its colour, alpha
// and blend modes set on the texture, as SDL draws without batches (tests compare the two).
void sprite_batch_set_enabled(bool enabled);
