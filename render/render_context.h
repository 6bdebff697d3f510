// The renderer's state record: window, renderer, cross-thread queues, sizes and scales.
#pragma once
#include <atomic>
#include <cstdint>
#include <SDL.h>
#include "draw/threadstream.h"

struct aspect_info {
    int32_t aspect_mode;
    int32_t aspect_size;
    uint8_t is_landscape;
    int32_t w, h;
    int32_t aspect_ratio_w, aspect_ratio_h;
};

struct mouse_mapping {
    int32_t output_w, output_h;
    int32_t offset_x, offset_y;
    float render_scale;
    float high_dpi_scale;
};

struct render_touch;
struct font_atlas;

struct render_context {
    ThreadStreamQueue *scene_queue;
    ThreadStreamQueue *event_queue;
    ThreadStream *current_scene;
    SDL_Window *window;
    SDL_Renderer *renderer;
    SDL_Texture *missing_texture;
    SDL_Texture *white_texture;
    SDL_Texture *transparent_texture;
    SDL_Texture *screenshot_texture;
    void *cursor_map;
    void *texture_map;
    font_atlas *default_font;
    void *font_map;
    uint32_t window_id;
    float high_dpi_scale;
    float render_scale;
    int32_t render_offset_x, render_offset_y;
    int32_t native_w, native_h;
    int32_t window_w_pt, window_h_pt;
    float native_scale;
    float refresh_rate;
    int32_t texture_scale_enum;
    int32_t logical_w, logical_h;
    int32_t allscreen_w_px, allscreen_h_px;
    std::atomic<uint8_t> keyboard_focus;
    std::atomic<uint8_t> mouse_focus;
    uint8_t window_uncleared;
    uint8_t landscape;
    uint8_t clear_color[3];
    int32_t origin_x, origin_y;
    int32_t pass_origin_x, pass_origin_y;
    std::atomic<uint8_t> size_events_enabled;
    uint8_t origin_center;
    aspect_info aspect;
    render_touch *touches;
    std::atomic<uint8_t> size_changed;
    uint32_t frame_count;
    std::atomic<int32_t> tick_count;
    std::atomic<int32_t> global_tick_count;
    uint8_t dev_mode;
    uint32_t a11y_event_type;
    std::atomic<uint8_t> a11y_enabled;
    mouse_mapping mouse;
    int32_t aspect_mode;
    int32_t aspect_size;
};

extern render_context *current_render_context;

// Renderer cvar storage.
extern uint8_t cvar_renderer_fullscreen;
extern uint8_t cvar_renderer_borderless;
extern uint8_t cvar_renderer_start_headless;
extern uint8_t cvar_renderer_vsync;
extern uint32_t cvar_renderer_background_sleep;
extern uint32_t cvar_webserver_port;
extern uint8_t cvar_webserver_enabled;
extern uint8_t cvar_webserver_remote_clients;

bool register_renderer_cvars();
render_context *render_context_new(bool dev_mode, bool a11y_enabled);
void render_context_delete(render_context *ctx);
void render_context_update_orientation(render_context *ctx);
void render_context_update_sizes(render_context *ctx);
