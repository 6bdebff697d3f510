// The render context's life and sizing: made with the window, sized on every window change,
// freed at shutdown; the renderer cvars. The record itself is in render_context_fields.h.
#pragma once
#include <cstdint>
#include <SDL.h>
#include "render/render_context_fields.h"

extern render_context *current_render_context;

// Renderer cvar storage.
extern uint8_t cvar_renderer_fullscreen;
extern uint8_t cvar_renderer_borderless;
extern uint8_t cvar_renderer_start_headless;
extern uint8_t cvar_renderer_vsync;
extern uint32_t cvar_renderer_background_sleep;

// Inputs and results of the HD sizing, kept apart from SDL so the rules can be checked alone.
struct hd_size_input {
    int32_t window_w, window_h;     // window size in points
    int32_t output_w, output_h;     // renderer output in pixels
    int32_t logical_w, logical_h;
    int32_t aspect_size;
    int32_t hd_max_scale;           // game_metadata.hd_max_scale
};

struct hd_sizes {
    float high_dpi_scale;
    float fit_scale;                // unsnapped
    int32_t texture_scale_enum;
    float render_scale;
    int32_t offset_x, offset_y;     // game area offset at render_scale
};

bool register_renderer_cvars();
render_context *render_context_new(bool dev_mode, bool a11y_enabled);
void render_context_delete(render_context *ctx);
void render_context_update_orientation(render_context *ctx);
void render_context_update_sizes(render_context *ctx);
hd_sizes render_context_compute_hd_sizes(const hd_size_input *in);
// Origin values for the current origin mode and logical size.
void render_context_update_origin(render_context *ctx);

// Snapping tables of the sizing rules.
float render_hd_step(float x);
int32_t render_texture_scale_enum(float scale);
void render_aspect_logical_size(int32_t aspect_mode, int32_t aspect_size, bool landscape, int32_t *w, int32_t *h,
                                int32_t *snapped_size);
// The first window size: 1280 x 720 (or 720 x 1280), shrunk to fit a display when its bounds
// are known (display_w/h above 0).
void render_initial_window_size(bool landscape, int32_t display_w, int32_t display_h, int32_t *w, int32_t *h);
// The renderer's default texture scale mode for a game_metadata.scale_quality value.
SDL_ScaleMode render_scale_mode_for_quality(int32_t scale_quality);
// Black bars around the presentation rectangle, on the window; called before presenting.
void render_context_draw_presentation_bars(render_context *ctx);
