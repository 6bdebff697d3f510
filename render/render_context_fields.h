// The renderer's state record: the view it shares with the simulation (scene/render_view.h)
// and what only the render thread touches: window, renderer, built-in textures, caches, fonts,
// the scene it keeps and the origins of the pass being drawn. The texture and cursor maps
// change only under the map lock.
// A render module that only reads or writes fields includes this header; render/render_context
// makes, sizes and frees the record.
#pragma once
#include <atomic>
#include <cstdint>
#include <SDL.h>
#include "scene/render_view.h"

struct font_atlas;
struct texture_entry;
struct cursor_entry;

struct render_context : render_view {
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
    uint8_t window_uncleared;
    uint8_t clear_color[3];
    int32_t origin_x, origin_y;
    int32_t pass_origin_x, pass_origin_y;
    uint8_t dev_mode;
    // Where the native-size picture lands in the window: SDL 2 has no logical presentation
    // that leaves mouse coordinates alone, so the letterbox is computed here (size update).
    SDL_FRect presentation;
    SDL_mutex *map_lock;
    // Set by the game's boot: the scale mode of the composited top level (0 nearest, 1 linear)
    // and the game folder screenshots are written into (null: screenshots are refused).
    std::atomic<int32_t> default_texture_scale_mode;  // set by the boot (simulation thread on reboot)
    const char *game_dir;
};
