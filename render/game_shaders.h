// Custom fragment shaders of games on SDL's "opengl" renderer. Every pass's shader record
// (tag 36) updates the game shader of its target: a GL program built from the GLSL the
// runtime compiled, the names of the textures bound to its samplers and its uniform values. The
// shader is applied when the top-level target is composited (target "") and when a render
// target is drawn as a sprite (its name): SDL's queue is flushed, the GL state SDL relies on
// is saved, the textures are bound with SDL_GL_BindTexture, the quad is drawn with the program
// and the state is restored.
#pragma once
#include <cstdint>
#include <SDL.h>

#include "scene/scene_format.h"
#include "render/render_context.h"

// Frees every game shader; with game_metadata.shaders on, checks that the renderer can run
// them (it says once when it cannot: the scene then draws without them). True when it can or
// when shaders are off.
bool draw_shader_init(render_context *ctx);
// Frees every game shader (engine shutdown).
void draw_shader_quit();
// One record of a shader record as the scene reader hands it over: the tag 36 record, then
// each texture item, then each uniform item. Called in every pass, whether it draws or not.
void render_shader(render_context *ctx, const scene_record *rec);
// Every game shader is built again at its next record (window size changes, texture-cache
// resets). With context_lost the GL objects are forgotten instead of deleted.
void draw_shader_mark_rebuild(bool context_lost);
// Draws texture like SDL_RenderCopyExF with the game shader of the target name. False (and
// nothing drawn) when that target has no usable shader: the caller then draws as usual.
// Consecutive copies through the same shader, texture, blend mode and output are collected and
// drawn together by draw_shader_flush, which the caller runs before anything else draws (SDL
// or another shader) and before the frame is presented.
bool draw_shader_render_copy(render_context *ctx, const char *name, SDL_Texture *texture, const SDL_Rect *src,
                             const SDL_FRect *dst, double angle, const SDL_FPoint *center, SDL_RendererFlip flip);
// Draws the collected copies, if any.
void draw_shader_flush(render_context *ctx);

// Samplers a shader with texture_count named textures is built with: those and the drawn texture.
uint32_t shader_sampler_count(uint32_t texture_count);
// Bytes of the uniform buffer of uniform_count 4-byte values, a multiple of 16.
uint32_t shader_uniform_buffer_size(uint32_t uniform_count);

// The quad of a copy: corner positions (top left, top right, bottom left, bottom right of the
// destination, rotated by angle degrees clockwise about dst + center) and texture coordinates
// of the source rectangle in a texture of tw x th, flipped as asked.
struct shader_quad {
    float x[4], y[4];
    float u[4], v[4];
};
shader_quad shader_quad_for_copy(const SDL_Rect *src, int tw, int th, const SDL_FRect *dst, double angle,
                                 const SDL_FPoint *center, SDL_RendererFlip flip);

// Inspection for tests: whether the target has a built program, and its sizes.
struct shader_info {
    bool built;
    uint32_t num_samplers;
    uint32_t uniform_buffer_size;
    int32_t compiled_global_at;
};
bool draw_shader_info(const char *name, shader_info *out);
