// What the render thread shares with the simulation thread: the two queues between them, the
// window's sizes and scales, the focus flags, the fingers down, the accessibility flags and the
// tick counters. The render context (render/render_context_fields.h) begins with this view and
// keeps everything else (window, renderer, caches, fonts) to the render thread, so a module
// below the renderer reads the view and never the renderer's own state.
// Fields that another thread reads or writes without a lock are std::atomic (relaxed); each
// has one writer thread.
#pragma once
#include <atomic>
#include <cstdint>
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

struct render_view {
    ThreadStreamQueue *scene_queue;   // scenes, simulation to render
    ThreadStreamQueue *event_queue;   // event batches, render to simulation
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
    std::atomic<uint8_t> landscape;
    std::atomic<uint8_t> size_events_enabled;
    std::atomic<uint8_t> origin_center;
    aspect_info aspect;
    render_touch *touches;   // the simulation thread's (input/events)
    std::atomic<uint8_t> size_changed;
    std::atomic<uint32_t> frame_count;   // frames presented; the simulation measures its rate
    std::atomic<int32_t> tick_count;
    std::atomic<int32_t> global_tick_count;
    uint32_t a11y_event_type;
    std::atomic<uint8_t> a11y_enabled;
    mouse_mapping mouse;
    int32_t aspect_mode;
    int32_t aspect_size;
};
