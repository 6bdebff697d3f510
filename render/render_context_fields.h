// The renderer's state record: window, renderer, cross-thread queues, caches, sizes and scales.
// Fields that another thread reads or writes without a lock are std::atomic (relaxed); each
// has one writer thread. The texture and cursor maps change only under the map lock.
// A module that only reads or writes fields includes this header; render/render_context makes,
// sizes and frees the record.
#pragma once
#include <atomic>
#include <cstdint>
#include <SDL.h>
#include "scene/threadstream.h"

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
    std::atomic<uint32_t> frame_count;   // frames presented; the simulation measures its rate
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
