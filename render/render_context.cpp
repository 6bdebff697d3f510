// The render context: window, renderer, queues, built-in textures and the window sizing.
#include "render/render_context.h"

#include <new>

#include "host/cvar.h"
#include "host/log.h"
#include "host/metadata.h"

render_context *current_render_context;

uint8_t cvar_renderer_fullscreen;
uint8_t cvar_renderer_borderless;
uint8_t cvar_renderer_start_headless;
uint8_t cvar_renderer_vsync;
uint32_t cvar_renderer_background_sleep;
uint32_t cvar_webserver_port;
uint8_t cvar_webserver_enabled;
uint8_t cvar_webserver_remote_clients;

bool register_renderer_cvars()
{
    char background_sleep[16], port[16];
    SDL_snprintf(background_sleep, sizeof background_sleep, "%u", 50u);
    SDL_snprintf(port, sizeof port, "%u", 9001u);
    return cvar_register("renderer.fullscreen", CVAR_TYPE_BOOL, "True if we should use the whole display", &cvar_renderer_fullscreen, "false") &&
           cvar_register("renderer.borderless", CVAR_TYPE_BOOL, "True if non-fullscreen windows should be borderless", &cvar_renderer_borderless, "false") &&
           cvar_register("renderer.start_headless", CVAR_TYPE_BOOL, "True if we shouldn't show a window at startup", &cvar_renderer_start_headless, "false") &&
           cvar_register("renderer.vsync", CVAR_TYPE_BOOL, "True if we should sync-to-vblank when presenting", &cvar_renderer_vsync, "true") &&
           cvar_register("renderer.background_sleep", CVAR_TYPE_UINT, "Milliseconds to sleep per frame when in the background (zero to disable)", &cvar_renderer_background_sleep, background_sleep) &&
           cvar_register("webserver.port", CVAR_TYPE_UINT, "Default port the webserver will listen on if enabled", &cvar_webserver_port, port) &&
           cvar_register("webserver.enabled", CVAR_TYPE_BOOL, "If True, the web server will be started in dev mode.", &cvar_webserver_enabled, "false") &&
           cvar_register("webserver.remote_clients", CVAR_TYPE_BOOL, "If True, the web server will respond to http requests other than local host.", &cvar_webserver_remote_clients, "false");
}

static bool cvar_text_is(char *const *storage, const char *text)
{
    cvar_string_lock();
    bool same = *storage && SDL_strcmp(*storage, text) == 0;
    cvar_string_unlock();
    return same;
}

// 16:9 sizes: the long and short side for an aspect size.
static void aspect_sides_16_9(int32_t size, int32_t *long_side, int32_t *short_side)
{
    static const int32_t ladder[][3] = {
        {63, 84, 48}, {71, 114, 64}, {89, 128, 72}, {127, 160, 90}, {143, 228, 128}, {179, 256, 144},
        {255, 320, 180}, {359, 454, 256}, {511, 640, 360}, {575, 910, 512}, {719, 1024, 576},
    };
    for (const auto &step : ladder) {
        if (size <= step[0]) {
            *long_side = step[1];
            *short_side = step[2];
            return;
        }
    }
    *long_side = 1280;
    *short_side = 720;
}

static int32_t aspect_side_1_1(int32_t size)
{
    if (size < 64) return 32;
    if (size < 128) return 64;
    if (size < 256) return 128;
    if (size < 512) return 256;
    if (size < 720) return 512;
    return 720;
}

void render_context_update_orientation(render_context *ctx)
{
    ctx->landscape = !cvar_text_is(&cvar_game_metadata_orientation_current, "portrait");
    const char *hint = ctx->landscape ? "LandscapeRight LandscapeLeft" : "Portrait";
    if (cvar_game_metadata_orientation_both) {
        hint = cvar_text_is(&cvar_game_metadata_orientation_on_startup, "portrait")
                   ? "Portrait PortraitUpsideDown LandscapeRight LandscapeLeft"
                   : "LandscapeRight LandscapeLeft Portrait PortraitUpsideDown";
    }
    SDL_SetHint(SDL_HINT_ORIENTATIONS, hint);
    aspect_info *a = &ctx->aspect;
    a->aspect_mode = ctx->aspect_mode;
    a->is_landscape = ctx->landscape;
    if (ctx->aspect_mode != 0) {
        int32_t side = aspect_side_1_1(ctx->aspect_size);
        ctx->logical_w = ctx->logical_h = side;
        a->aspect_size = side;
        a->aspect_ratio_w = a->aspect_ratio_h = 1;
    } else {
        int32_t long_side, short_side;
        aspect_sides_16_9(ctx->aspect_size, &long_side, &short_side);
        ctx->logical_w = ctx->landscape ? long_side : short_side;
        ctx->logical_h = ctx->landscape ? short_side : long_side;
        a->aspect_size = short_side;
        a->aspect_ratio_w = ctx->landscape ? 16 : 9;
        a->aspect_ratio_h = ctx->landscape ? 9 : 16;
    }
    a->w = ctx->logical_w;
    a->h = ctx->logical_h;
}

void render_context_update_sizes(render_context *ctx)
{
    int out_w = ctx->logical_w, out_h = ctx->logical_h;
    if (ctx->renderer) SDL_GetRendererOutputSize(ctx->renderer, &out_w, &out_h);
    int win_w = out_w, win_h = out_h;
    if (ctx->window) SDL_GetWindowSize(ctx->window, &win_w, &win_h);
    float high_dpi = win_w > 0 ? (float)out_w / (float)win_w : 1.0f;
    float fit = SDL_min((float)out_w / (float)ctx->logical_w, (float)out_h / (float)ctx->logical_h);
    if (fit <= 0) fit = 1;
    ctx->high_dpi_scale = high_dpi;
    ctx->render_scale = 1;
    ctx->render_offset_x = ctx->render_offset_y = 0;
    ctx->native_w = ctx->logical_w;
    ctx->native_h = ctx->logical_h;
    ctx->window_w_pt = ctx->logical_w;
    ctx->window_h_pt = ctx->logical_h;
    ctx->allscreen_w_px = ctx->logical_w;
    ctx->allscreen_h_px = ctx->logical_h;
    ctx->native_scale = 1;
    ctx->mouse = mouse_mapping{out_w, out_h, (int32_t)((out_w - ctx->logical_w * fit) / 2),
                               (int32_t)((out_h - ctx->logical_h * fit) / 2), fit, high_dpi};
    SDL_DisplayMode mode;
    int display = ctx->window ? SDL_GetWindowDisplayIndex(ctx->window) : -1;
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0)
        ctx->refresh_rate = (float)mode.refresh_rate;
    ctx->size_changed = 1;
}

static SDL_Texture *render_context_solid_texture(SDL_Renderer *renderer, int size, uint32_t abgr)
{
    SDL_Texture *tex = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, size, size);
    if (!tex) return nullptr;
    uint32_t *pixels = (uint32_t *)SDL_malloc((size_t)size * size * 4);
    if (!pixels) {
        SDL_DestroyTexture(tex);
        return nullptr;
    }
    for (int i = 0; i < size * size; i++) pixels[i] = abgr;
    SDL_UpdateTexture(tex, nullptr, pixels, size * 4);
    SDL_free(pixels);
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    return tex;
}

static SDL_Texture *render_context_missing_texture(SDL_Renderer *renderer)
{
    const int size = 256;
    SDL_Texture *tex = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, size, size);
    if (!tex) return nullptr;
    uint32_t *pixels = (uint32_t *)SDL_malloc(size * size * 4);
    if (!pixels) {
        SDL_DestroyTexture(tex);
        return nullptr;
    }
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            // White squares cover columns 16i+1..16i+16 and rows 16j..16j+15 when i + j is even.
            int i = (x - 1) >= 0 ? (x - 1) / 16 : -1;
            int j = y / 16;
            bool white = ((i + j) % 2 + 2) % 2 == 0;
            uint32_t color = white ? 0xFFFFFFFFu : 0xFF000000u;
            if (x == 0 || y == 0 || x == size - 1 || y == size - 1) color = 0xFF0000FFu;
            pixels[y * size + x] = color;
        }
    }
    SDL_UpdateTexture(tex, nullptr, pixels, size * 4);
    SDL_free(pixels);
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    return tex;
}

static const char *const builtin_controller_mappings[] = {
    "05000000ac05000001000000ff876d01,Pro Controller,platform:Mac OS X,a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,leftstick:b6,rightx:a3,righty:a4,rightstick:b7,leftshoulder:b4,lefttrigger:+a2,rightshoulder:b5,righttrigger:+a5,dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,back:b8,guide:b9,start:h0.6",
    "05000000ac05000001000000ff876d01,Pro Controller,platform:macOS,a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,leftstick:b6,rightx:a3,righty:a4,rightstick:b7,leftshoulder:b4,lefttrigger:+a2,rightshoulder:b5,righttrigger:+a5,dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,back:b8,guide:b9,start:h0.6",
    "03000000c82d00001b30000001000000,8BitDo Ultimate 2C,a:b0,b:b1,back:b10,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,dpup:h0.1,guide:b12,leftshoulder:b6,leftstick:b13,lefttrigger:a5,leftx:a0,lefty:a1,paddle1:b5,paddle2:b2,rightshoulder:b7,rightstick:b14,righttrigger:a4,rightx:a2,righty:a3,start:b11,x:b3,y:b4,platform:Mac OS X,",
};

static SDL_Renderer *render_context_create_renderer(SDL_Window *window)
{
    uint32_t vsync = cvar_renderer_vsync ? SDL_RENDERER_PRESENTVSYNC : 0;
    SDL_Renderer *renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE | vsync);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_TARGETTEXTURE | vsync);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, 0);
    return renderer;
}

render_context *render_context_new(bool dev_mode, bool a11y_enabled)
{
    render_context *ctx = new (std::nothrow) render_context();
    if (!ctx) {
        SDL_OutOfMemory();
        return nullptr;
    }
    ctx->keyboard_focus = 1;
    ctx->mouse_focus = 1;
    ctx->size_events_enabled = 1;
    ctx->tick_count = -1;
    ctx->global_tick_count = -1;
    ctx->dev_mode = dev_mode;
    ctx->a11y_enabled = a11y_enabled;
    ctx->native_scale = 1;
    ctx->texture_scale_enum = 100;
    ctx->refresh_rate = 60;
    ctx->aspect_mode = cvar_game_metadata_aspect_mode;
    ctx->aspect_size = cvar_game_metadata_aspect_size;
    ctx->scene_queue = threadstreamqueue_create();
    ctx->event_queue = threadstreamqueue_create();
    if (!ctx->scene_queue || !ctx->event_queue) {
        render_context_delete(ctx);
        SDL_SetError("Threadstream queue creation failed.");
        return nullptr;
    }
    for (const char *mapping : builtin_controller_mappings) SDL_GameControllerAddMapping(mapping);
    ctx->a11y_event_type = SDL_RegisterEvents(1);
    render_context_update_orientation(ctx);
    bool origin_center = cvar_text_is(&cvar_game_metadata_origin, "center");
    ctx->origin_center = origin_center;
    ctx->origin_x = origin_center ? ctx->logical_w / 2 : 0;
    ctx->origin_y = origin_center ? ctx->logical_h / 2 : ctx->logical_h;

    uint32_t flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (cvar_renderer_start_headless) flags |= SDL_WINDOW_HIDDEN;
    if (cvar_renderer_fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (cvar_renderer_borderless) flags |= SDL_WINDOW_BORDERLESS;
    char *title = cvar_string_copy(&cvar_game_metadata_gametitle);
    ctx->window = SDL_CreateWindow(title ? title : "Quillmoss Loom", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   ctx->logical_w, ctx->logical_h, flags);
    SDL_free(title);
    if (!ctx->window) {
        render_context_delete(ctx);
        return nullptr;
    }
    ctx->window_id = SDL_GetWindowID(ctx->window);
    ctx->renderer = render_context_create_renderer(ctx->window);
    if (!ctx->renderer) {
        render_context_delete(ctx);
        return nullptr;
    }
    ctx->missing_texture = render_context_missing_texture(ctx->renderer);
    ctx->white_texture = render_context_solid_texture(ctx->renderer, 1280, 0xFFFFFFFFu);
    ctx->transparent_texture = render_context_solid_texture(ctx->renderer, 1280, 0x00FFFFFFu);
    if (!ctx->missing_texture || !ctx->white_texture || !ctx->transparent_texture) {
        render_context_delete(ctx);
        return nullptr;
    }
    render_context_update_sizes(ctx);
    return ctx;
}

void render_context_delete(render_context *ctx)
{
    if (!ctx) return;
    if (ctx->current_scene) threadstream_free(ctx->current_scene);
    ctx->current_scene = nullptr;
    threadstreamqueue_unref(ctx->scene_queue);
    threadstreamqueue_unref(ctx->event_queue);
    if (ctx->missing_texture) SDL_DestroyTexture(ctx->missing_texture);
    if (ctx->white_texture) SDL_DestroyTexture(ctx->white_texture);
    if (ctx->transparent_texture) SDL_DestroyTexture(ctx->transparent_texture);
    if (ctx->screenshot_texture) SDL_DestroyTexture(ctx->screenshot_texture);
    if (ctx->renderer) SDL_DestroyRenderer(ctx->renderer);
    if (ctx->window) SDL_DestroyWindow(ctx->window);
    delete ctx;
}
