// The renderer's state record: window, renderer, cross-thread queues, caches, sizes and scales.
// Fields that another thread reads or writes without a lock are std::atomic (relaxed); each
// has one writer thread. The texture and cursor maps change only under the map lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <SDL.h>
#include "draw/threadstream.h"

// aspect_info and mouse_mapping stay plain records: the input code copies them whole. The
// render thread writes them in one go on a size or orientation update.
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
struct texture_entry;
struct cursor_entry;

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
    cursor_entry **cursor_map;      // CURSOR_MAP_BUCKETS chains, allocated on first use
    texture_entry **texture_map;    // TEXTURE_MAP_BUCKETS chains, allocated on first use
    font_atlas *default_font;
    void *font_map;
    uint32_t window_id;
    std::atomic<float> high_dpi_scale;
    std::atomic<float> render_scale;
    std::atomic<int32_t> render_offset_x, render_offset_y;
    std::atomic<int32_t> native_w, native_h;
    std::atomic<int32_t> window_w_pt, window_h_pt;
    std::atomic<float> native_scale;
    std::atomic<float> refresh_rate;
    std::atomic<int32_t> texture_scale_enum;
    std::atomic<int32_t> logical_w, logical_h;
    std::atomic<int32_t> allscreen_w_px, allscreen_h_px;
    std::atomic<uint8_t> keyboard_focus;
    std::atomic<uint8_t> mouse_focus;
    uint8_t window_uncleared;
    std::atomic<uint8_t> landscape;
    uint8_t clear_color[3];
    int32_t origin_x, origin_y;
    int32_t pass_origin_x, pass_origin_y;
    std::atomic<uint8_t> size_events_enabled;
    std::atomic<uint8_t> origin_center;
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
    // Where the native-size picture lands in the window: SDL 2 has no logical presentation
    // that leaves mouse coordinates alone, so the letterbox is computed here (size update).
    SDL_FRect presentation;
    SDL_mutex *map_lock;
    // Set by the game's boot: the scale mode of the composited top level (0 nearest, 1 linear)
    // and the game folder screenshots are written into (null: screenshots are refused).
    std::atomic<int32_t> default_texture_scale_mode;  // set by the boot (simulation thread on reboot)
    const char *game_dir;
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
