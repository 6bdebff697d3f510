// The render context: window, renderer, queues, built-in textures, orientation and the HD
// sizing that decides the render scale, the texture scale and the letterbox offsets.
#include "render/render_context.h"

#include "render/font_atlas.h"

#include <cmath>
#include <malloc.h>
#include <new>

#include "host/cvar.h"
#include "host/log.h"
#include "host/metadata.h"
#include "platform/platform.h"
#include "render/sprite_batch.h"
#include "render/texture_cache.h"

// Builds the render context, keeps its sizes current and frees it. The orientation and aspect
// settings give a logical size; the origin follows from that, and the HD sizing combines it with
// the live window and output sizes into the render scale, texture scale, offsets, mouse mapping
// and presentation rectangle, all stored in the context. Creation runs these steps in that order
// because each reads what the one before stored. Later changes of window or settings call the same
// update functions again. When a required creation step fails, the half-built context goes to
// render_context_delete, which therefore has to cope with members that were not made yet.
render_context *current_render_context;

uint8_t cvar_renderer_fullscreen;
uint8_t cvar_renderer_borderless;
uint8_t cvar_renderer_start_headless;
uint8_t cvar_renderer_vsync;
uint32_t cvar_renderer_background_sleep;

bool register_renderer_cvars()
{
    // Defaults are registered as text, so the number is formatted first. Sixteen bytes are enough
    // for the ten digits of the largest 32-bit value and the terminator.
    char background_sleep[16];
    SDL_snprintf(background_sleep, sizeof background_sleep, "%u", 50u);
    // The chain stops at the first registration that fails: the cvars after it are then not
    // registered and the function returns false.
    return cvar_register("renderer.fullscreen", CVAR_TYPE_BOOL, "True if we should use the whole display", &cvar_renderer_fullscreen, "false") &&
           cvar_register("renderer.borderless", CVAR_TYPE_BOOL, "True if non-fullscreen windows should be borderless", &cvar_renderer_borderless, "false") &&
           cvar_register("renderer.start_headless", CVAR_TYPE_BOOL, "True if we shouldn't show a window at startup", &cvar_renderer_start_headless, "false") &&
           cvar_register("renderer.vsync", CVAR_TYPE_BOOL, "True if we should sync-to-vblank when presenting", &cvar_renderer_vsync, "true") &&
           cvar_register("renderer.background_sleep", CVAR_TYPE_UINT, "Milliseconds to sleep per frame when in the background (zero to disable)", &cvar_renderer_background_sleep, background_sleep);
}

// Both the pointer and the text behind it are read under the string lock, so they belong to the
// same value. An unset string matches nothing, which is why the callers that negate the result
// fall back to landscape and to a centred origin.
static bool cvar_text_is(char *const *storage, const char *text)
{
    cvar_string_lock();
    bool same = *storage && SDL_strcmp(*storage, text) == 0;
    cvar_string_unlock();
    return same;
}

// ---- orientation and logical size ---------------------------------------------------------

// 16:9 sizes: the long and short side for an aspect size. Sizes above 720 keep 1280 x 720.
static void aspect_sides_16_9(int32_t size, int32_t *long_side, int32_t *short_side)
{
    // A row holds the largest size it serves, then the long and the short side. Rows must stay in
    // ascending order because the first match wins: size 600 passes the 575 row, stops at 719 and
    // gives 1024 x 576. Zero and negative sizes take the first row, 84 x 48.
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

// Rounds the size down to a step: 600 gives 512, and 720 or more gives 720. Anything below 64
// gives 32, so the side is never zero.
static int32_t aspect_side_1_1(int32_t size)
{
    if (size < 64) return 32;
    if (size < 128) return 64;
    if (size < 256) return 128;
    if (size < 512) return 256;
    if (size < 720) return 512;
    return 720;
}

void render_aspect_logical_size(int32_t aspect_mode, int32_t aspect_size, bool landscape, int32_t *w, int32_t *h,
                                int32_t *snapped_size)
{
    // Any mode other than zero is square, and the landscape flag then has no effect on the size.
    if (aspect_mode != 0) {
        int32_t side = aspect_side_1_1(aspect_size);
        *w = *h = side;
        *snapped_size = side;
        return;
    }
    int32_t long_side, short_side;
    // The snapped size reported back is the short side in either orientation: size 600 in portrait
    // gives 576 x 1024 and a snapped size of 576.
    aspect_sides_16_9(aspect_size, &long_side, &short_side);
    *w = landscape ? long_side : short_side;
    *h = landscape ? short_side : long_side;
    *snapped_size = short_side;
}

// Turns the orientation cvars and the context's aspect settings into the SDL hint and the logical
// size. The origin and the HD sizing read the logical size stored here, so this runs before both
// of them.
void render_context_update_orientation(render_context *ctx)
{
    bool landscape = !cvar_text_is(&cvar_game_metadata_orientation_current, "portrait");
    const char *hint = landscape ? "LandscapeRight LandscapeLeft" : "Portrait";
    // When the game supports both orientations the hint lists all four, with the startup
    // orientation first. The logical size still follows the current orientation, not the startup
    // one.
    if (cvar_game_metadata_orientation_both) {
        hint = cvar_text_is(&cvar_game_metadata_orientation_on_startup, "portrait")
                   ? "Portrait PortraitUpsideDown LandscapeRight LandscapeLeft"
                   : "LandscapeRight LandscapeLeft Portrait PortraitUpsideDown";
    }
    SDL_SetHint(SDL_HINT_ORIENTATIONS, hint);
    int32_t w, h, snapped;
    render_aspect_logical_size(ctx->aspect_mode, ctx->aspect_size, landscape, &w, &h, &snapped);
    bool square = ctx->aspect_mode != 0;
    ctx->landscape = landscape;
    ctx->logical_w = w;
    ctx->logical_h = h;
    int32_t ratio_w = square ? 1 : (landscape ? 16 : 9), ratio_h = square ? 1 : (landscape ? 9 : 16);
    // The snapped size goes into the aspect record only. ctx->aspect_size keeps the requested
    // value, and that is the one the HD sizing compares with 720.
    ctx->aspect = aspect_info{ctx->aspect_mode, snapped, (uint8_t)landscape, w, h, ratio_w, ratio_h};
}

// SDL counts y downwards from the top, so an origin at the bottom left has the logical height as
// its y. For 1280 x 720 that is (0, 720), and the centred origin is (640, 360).
void render_context_update_origin(render_context *ctx)
{
    if (ctx->origin_center) {
        ctx->origin_x = ctx->logical_w / 2;
        ctx->origin_y = ctx->logical_h / 2;
    } else {
        ctx->origin_x = 0;
        ctx->origin_y = ctx->logical_h;
    }
}

// ---- HD sizing ----------------------------------------------------------------------------

float render_hd_step(float x)
{
    // Must stay in descending order, since the first step not above x is taken: 1.9 gives 1.75.
    // Values under 0.25, and NaN, which fails every comparison, come out as 0.1.
    static const float steps[] = {5, 4.75f, 4.5f, 4.25f, 4, 3.5f, 3, 2.5f, 2.25f, 2, 1.75f, 1.5f, 1.25f, 1, 0.75f, 0.5f, 0.25f};
    for (float step : steps) {
        if (step <= x) return step;
    }
    return 0.1f;
}

// Gives the scale times one hundred, rounded down to a supported step: 3.5 gives 300. Scales below
// 1.25 all give 100, so a small window does not go below the base textures.
int32_t render_texture_scale_enum(float scale)
{
    if (scale < 1.25f) return 100;
    if (scale < 1.5f) return 125;
    if (scale < 1.75f) return 150;
    if (scale < 2) return 175;
    if (scale < 2.5f) return 200;
    if (scale < 3) return 250;
    if (scale < 4) return 300;
    return 400;
}

// The HD scale allowed by game_metadata.hd_max_scale.
static float hd_cap(float h, int32_t max_scale)
{
    // A cap only lowers the scale: with 100, a scale of 2 becomes 1 but 0.75 stays 0.75. A value
    // without a case of its own leaves the scale uncapped.
    switch (max_scale) {
    case 300: return SDL_min(h, 3.0f);
    case 250: return SDL_min(h, 2.5f);
    case 200: return SDL_min(h, 2.0f);
    case 175: return SDL_min(h, 1.75f);
    case 150: return SDL_min(h, 1.5f);
    case 125: return SDL_min(h, 1.25f);
    case 100: return SDL_min(h, 1.0f);
    case 400: return h > 4 ? h - 0.25f : h;
    default: return h;
    }
}

// Works from its input alone. Example: window and output 1920 x 1080, logical size 1280 x 720, cap
// 125. The fit scale is 1.5, the capped scale 1.25, the texture scale 125, and the offsets are
// (1920 - 1600) / 2 = 160 and (1080 - 900) / 2 = 90.
hd_sizes render_context_compute_hd_sizes(const hd_size_input *in)
{
    hd_sizes out{};
    // Pixels per window point. Here and in the two ratios below, a size of zero gives 1 instead of
    // a division by zero.
    out.high_dpi_scale = in->window_w > 0 ? (float)in->output_w / (float)in->window_w : 1.0f;
    float fx = in->logical_w > 0 ? (float)in->output_w / (float)in->logical_w : 1.0f;
    float fy = in->logical_h > 0 ? (float)in->output_h / (float)in->logical_h : 1.0f;
    // The smaller ratio is the largest scale at which the whole logical area still fits in both
    // directions.
    float f = SDL_min(fx, fy);
    out.fit_scale = f;
    float s = f;
    if (in->hd_max_scale > 0) {
        // The cap counts in window points, so it is multiplied by the pixel density before it is
        // compared with the fit. On a display with density 2, a cap of 100 still allows a render
        // scale of 2 when the fit is at least that large.
        float h = hd_cap(render_hd_step(f), in->hd_max_scale);
        s = render_hd_step(SDL_min(f, out.high_dpi_scale * h));
    }
    out.texture_scale_enum = render_texture_scale_enum(s);
    // Small aspect sizes are held to quarter steps, for example 1.6 becomes 1.5. The texture scale
    // was chosen just before from the unrounded value, but its thresholds are quarters too, so
    // rounding down to a quarter does not move it to another step.
    if (in->aspect_size < 720) s = (float)(std::floor((double)s * 4) * 0.25);
    out.render_scale = s;
    out.offset_x = (int32_t)(((double)in->output_w - (double)s * in->logical_w) / 2);
    out.offset_y = (int32_t)(((double)in->output_h - (double)s * in->logical_h) / 2);
    return out;
}

// Where a native_w x native_h picture lands in the output, aspect kept, centred.
static SDL_FRect presentation_rect(int32_t output_w, int32_t output_h, int32_t native_w, int32_t native_h)
{
    SDL_FRect r = {0, 0, (float)output_w, (float)output_h};
    if (native_w <= 0 || native_h <= 0 || output_w <= 0 || output_h <= 0) return r;
    // A picture of 1280 x 720 in an output of 1000 x 1000 gets the scale 0.78125 and lands at (0,
    // 219) with a size of 1000 x 562. Flooring keeps the edges on whole pixels.
    float scale = SDL_min((float)output_w / (float)native_w, (float)output_h / (float)native_h);
    r.w = SDL_floorf(native_w * scale);
    r.h = SDL_floorf(native_h * scale);
    r.x = SDL_floorf((output_w - r.w) / 2);
    r.y = SDL_floorf((output_h - r.h) / 2);
    return r;
}

// Reads the window, the renderer output, the logical size and the HD cvars again and stores what
// follows from them. Call it after a change to any of these, or drawing and mouse mapping go on
// with the old sizes.
void render_context_update_sizes(render_context *ctx)
{
    int32_t lw = ctx->logical_w, lh = ctx->logical_h;
    // The logical size stands in for the window and output sizes as long as there is no window or
    // renderer to ask.
    int ww = lw, wh = lh, ow = lw, oh = lh;
    if (ctx->window) SDL_GetWindowSize(ctx->window, &ww, &wh);
    if (ctx->renderer && SDL_GetRendererOutputSize(ctx->renderer, &ow, &oh) != 0) {
        ow = ww;
        oh = wh;
    }
    hd_size_input in = {ww, wh, ow, oh, lw, lh, ctx->aspect_size, cvar_game_metadata_hd_max_scale};
    hd_sizes hd = render_context_compute_hd_sizes(&in);
    // With HD on, the native picture is the output itself, in pixels, and the letterbox lies
    // inside it. With HD off, the native picture is the logical size at scale 1 and the
    // presentation rectangle alone enlarges it to the window.
    if (cvar_game_metadata_hd) {
        ctx->native_w = ow;
        ctx->native_h = oh;
        ctx->allscreen_w_px = ow;
        ctx->allscreen_h_px = oh;
        ctx->window_w_pt = ww;
        ctx->window_h_pt = wh;
        ctx->native_scale = hd.fit_scale;
        ctx->texture_scale_enum = hd.texture_scale_enum;
        ctx->render_scale = hd.render_scale;
        ctx->high_dpi_scale = hd.high_dpi_scale;
        ctx->render_offset_x = hd.offset_x;
        ctx->render_offset_y = hd.offset_y;
    } else {
        ctx->native_w = lw;
        ctx->native_h = lh;
        ctx->allscreen_w_px = lw;
        ctx->allscreen_h_px = lh;
        ctx->window_w_pt = lw;
        ctx->window_h_pt = lh;
        ctx->native_scale = 1;
        ctx->texture_scale_enum = 100;
        ctx->render_scale = 1;
        ctx->high_dpi_scale = 1;
        ctx->render_offset_x = 0;
        ctx->render_offset_y = 0;
    }
    // The refresh rate is replaced only when the display reports one above zero; otherwise the
    // last known value stays, which is 60 after creation.
    SDL_DisplayMode mode;
    int display = ctx->window ? SDL_GetWindowDisplayIndex(ctx->window) : -1;
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0)
        ctx->refresh_rate = (float)mode.refresh_rate;
    ctx->mouse = mouse_mapping{ow, oh, hd.offset_x, hd.offset_y, hd.render_scale, hd.high_dpi_scale};
    // Raised on every call, even when the sizes come out the same as before.
    ctx->size_changed = 1;
    ctx->presentation = presentation_rect(ow, oh, ctx->native_w, ctx->native_h);
}

void render_context_draw_presentation_bars(render_context *ctx)
{
    if (!ctx || !ctx->renderer) return;
    int ow = 0, oh = 0;
    if (SDL_GetRendererOutputSize(ctx->renderer, &ow, &oh) != 0) return;
    const SDL_FRect p = ctx->presentation;
    // In the order left, right, top, bottom. For the presentation (0, 219, 1000, 562) in a 1000 x
    // 1000 output, the side bars have no width and are skipped, and the top and bottom bars are
    // 219 high.
    SDL_FRect bars[4] = {
        {0, 0, p.x, (float)oh},
        {p.x + p.w, 0, ow - (p.x + p.w), (float)oh},
        {0, 0, (float)ow, p.y},
        {0, p.y + p.h, (float)ow, oh - (p.y + p.h)},
    };
    SDL_SetRenderDrawBlendMode(ctx->renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
    for (const SDL_FRect &bar : bars) {
        if (bar.w > 0 && bar.h > 0) SDL_RenderFillRectF(ctx->renderer, &bar);
    }
    // Puts back the draw blend mode that render_context_new sets, because the bars were filled
    // with blending off.
    SDL_SetRenderDrawBlendMode(ctx->renderer, SDL_BLENDMODE_BLEND);
}

// ---- creation -----------------------------------------------------------------------------

void render_initial_window_size(bool landscape, int32_t display_w, int32_t display_h, int32_t *w, int32_t *h)
{
    int32_t width = landscape ? 1280 : 720;
    int32_t height = landscape ? 720 : 1280;
    if (display_w > 0 && display_h > 0) {
        if (display_w <= width) {
            // Each height or width is derived from the old pair before that pair is overwritten. A
            // landscape window on a 1024 x 768 display becomes 1024 x 576.
            height = (int32_t)((float)display_w / ((float)width / (float)height));
            width = display_w;
        }
        // Compares with the height the width step may already have reduced, so the second shrink
        // happens only if the window is still as tall as the display or taller.
        if (display_h <= height) {
            width = (int32_t)((float)display_h / ((float)height / (float)width));
            height = display_h;
        }
    }
    *w = width;
    *h = height;
}

SDL_ScaleMode render_scale_mode_for_quality(int32_t scale_quality)
{
    // SDL 2 has no pixel-art mode: quality 3 is drawn nearest.
    return (scale_quality == 1 || scale_quality == 2) ? SDL_ScaleModeLinear : SDL_ScaleModeNearest;
}

// SDL 2 keeps the default scale mode as a hint that textures read when they are created.
static void render_set_default_scale_mode(int32_t scale_quality)
{
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, render_scale_mode_for_quality(scale_quality) == SDL_ScaleModeLinear ? "linear" : "nearest");
}

static SDL_Texture *render_context_solid_texture(SDL_Renderer *renderer, int size, uint32_t abgr)
{
    uint32_t *pixels = (uint32_t *)SDL_malloc((size_t)size * size * 4);
    if (!pixels) return nullptr;
    for (int i = 0; i < size * size; i++) pixels[i] = abgr;
    SDL_Texture *tex = texture_from_pixels(renderer, pixels, size, size);
    SDL_free(pixels);
    return tex;
}

static SDL_Texture *render_context_missing_texture(SDL_Renderer *renderer)
{
    const int size = 256;
    uint32_t *pixels = (uint32_t *)SDL_malloc(size * size * 4);
    if (!pixels) return nullptr;
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            // White squares cover columns 16i+1..16i+16 and rows 16j..16j+15 when i + j is even;
            // column 0 belongs to square -1 and is covered by the frame anyway.
            int i = x >= 1 ? (x - 1) / 16 : -1;
            int j = y / 16;
            // In column 0 the sum i + j can be -1, and the C++ remainder is then -1 as well.
            // Adding 2 and taking the remainder again brings it to 0 or 1.
            bool white = ((i + j) % 2 + 2) % 2 == 0;
            uint32_t color = white ? 0xFFFFFFFFu : 0xFF000000u;
            // Pixels are packed as ABGR, so this is opaque red. It comes after the checker colour
            // so that the one-pixel frame wins.
            if (x == 0 || y == 0 || x == size - 1 || y == size - 1) color = 0xFF0000FFu;
            pixels[y * size + x] = color;
        }
    }
    SDL_Texture *tex = texture_from_pixels(renderer, pixels, size, size);
    SDL_free(pixels);
    return tex;
}

static const char *const builtin_controller_mappings[] = {
    "05000000ac05000001000000ff876d01,Pro Controller,platform:Mac OS X,a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,leftstick:b6,rightx:a3,righty:a4,rightstick:b7,leftshoulder:b4,lefttrigger:+a2,rightshoulder:b5,righttrigger:+a5,dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,back:b8,guide:b9,start:h0.6",
    "05000000ac05000001000000ff876d01,Pro Controller,platform:macOS,a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,leftstick:b6,rightx:a3,righty:a4,rightstick:b7,leftshoulder:b4,lefttrigger:+a2,rightshoulder:b5,righttrigger:+a5,dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,back:b8,guide:b9,start:h0.6",
    "03000000c82d00001b30000001000000,8BitDo Ultimate 2C,a:b0,b:b1,back:b10,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,dpup:h0.1,guide:b12,leftshoulder:b6,leftstick:b13,lefttrigger:a5,leftx:a0,lefty:a1,paddle1:b5,paddle2:b2,rightshoulder:b7,rightstick:b14,righttrigger:a4,rightx:a2,righty:a3,start:b11,x:b3,y:b4,platform:Mac OS X,",
};

// Custom shaders need the OpenGL renderer; otherwise SDL picks.
static SDL_Renderer *render_context_create_renderer(SDL_Window *window)
{
    // An index of -1 leaves the choice to SDL. It stays -1 when shaders are off or no OpenGL
    // driver is listed.
    int index = -1;
    if (cvar_game_metadata_shaders) {
        for (int i = 0; i < SDL_GetNumRenderDrivers(); i++) {
            SDL_RendererInfo info;
            if (SDL_GetRenderDriverInfo(i, &info) == 0 && SDL_strcmp(info.name, "opengl") == 0) index = i;
        }
    }
    SDL_Renderer *renderer = SDL_CreateRenderer(window, index, SDL_RENDERER_TARGETTEXTURE);
    // The demands are dropped one at a time: first the chosen driver, then the support for render
    // targets.
    if (!renderer && index >= 0) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_TARGETTEXTURE);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, 0);
    // The GL driver (loaded by now) keeps memory it never frees, and SDL unloads it at shutdown,
    // after which a leak report can no longer say whose that memory was: keep it to the end.
    if (renderer) platform_keep_loaded_modules();
    return renderer;
}

static void render_context_set_icon(SDL_Window *window)
{
    char *icon = cvar_string_copy(&cvar_game_metadata_icon);
    if (!icon || !*icon) {
        SDL_free(icon);
        return;
    }
    int w = 0, h = 0;
    uint8_t *pixels = load_image(icon, &w, &h);
    SDL_free(icon);
    if (!pixels) return;
    // The surface uses the pixel buffer without copying it, so the buffer is freed only after the
    // surface is gone.
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
    if (surface) {
        SDL_SetWindowIcon(window, surface);
        SDL_FreeSurface(surface);
    }
    SDL_free(pixels);
}

static void render_context_log_created(render_context *ctx, int requested_w, int requested_h)
{
    int ww = 0, wh = 0;
    SDL_GetWindowSize(ctx->window, &ww, &wh);
    SDL_RendererInfo info;
    // Zeroed first, so that a failed query is logged as an unnamed renderer with no reported
    // texture limit.
    SDL_zero(info);
    SDL_GetRendererInfo(ctx->renderer, &info);
    int reported = info.max_texture_width;
    // The software renderer reports 0: no limit known.
    int used = reported ? reported : 4096;
    const char *driver = SDL_GetCurrentVideoDriver();
    bool fullscreen = (SDL_GetWindowFlags(ctx->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    log_info("Render", "SDL Video Backend: %s", driver ? driver : "(none)");
    log_info("Render", "SDL Renderer Backend: %s", info.name ? info.name : "(none)");
    log_info("Render", "Window Size: %dx%d (requested %dx%d)", ww, wh, requested_w, requested_h);
    log_info("Render", "Fullscreen Desktop Mode: %s", fullscreen ? "yes" : "no");
    log_info("Render", "HD: %s", cvar_game_metadata_hd ? "yes" : "no");
    log_info("Render", "HighDPI: %s", cvar_game_metadata_highdpi ? "yes" : "no");
    log_info("Render", "Max Texture Size: %dx%d (system reported %dx%d)", used, used, reported, reported);
    log_info("Render", "Native Resolution: %dx%d", (int)ctx->native_w, (int)ctx->native_h);
    log_info("Engine", "Aspect Mode: %s", ctx->aspect_mode != 0 ? "1:1" : "16:9");
    log_info("Engine", "Aspect Size: %d", (int)cvar_game_metadata_aspect_size);
    log_info("Render", "Logical Resolution: %dx%d", (int)ctx->logical_w, (int)ctx->logical_h);
    char *origin = cvar_string_copy(&cvar_game_metadata_origin);
    log_info("Render", "Logical Origin: %s", origin ? origin : "");
    SDL_free(origin);
    if (cvar_game_metadata_shaders) {
        log_warn("Render", "* WARNING - Shaders are EXPERIMENTAL. Use at own risk!");
        log_warn("Render", "  ~shaders=true~ was found in metadata/game_metadata.txt.");
        log_warn("Render", "** EXPECT BREAKING CHANGES to the Api and limitations in use.");
        log_warn("Render", "** Web builds DO NOT support shaders (yet) and PACKAGING WILL SKIP THIS PLATFORM.");
    }
}

static render_context *render_context_fail(render_context *ctx)
{
    render_context_delete(ctx);
    return nullptr;
}

// Mesa's software rasteriser allocates and frees its vertex and bin memory on every frame, tens
// of megabytes with many sprites. With the C library's default, the free at the end of each
// frame hands the top of the heap back to the system and the next frame faults every page in
// again, which doubled the frame time at 60,000 sprites. The heap now keeps up to this much
// free memory at its top.
enum { RENDER_HEAP_TRIM_THRESHOLD = 64 << 20 };

render_context *render_context_new(bool dev_mode, bool a11y_enabled)
{
    mallopt(M_TRIM_THRESHOLD, RENDER_HEAP_TRIM_THRESHOLD);
    // The parentheses zero the record. Null pointers then tell render_context_delete which parts
    // were never made, whichever step fails below.
    render_context *ctx = new (std::nothrow) render_context();
    if (!ctx) {
        SDL_OutOfMemory();
        return nullptr;
    }
    ctx->tick_count = -1;
    ctx->global_tick_count = -1;
    // Neither nearest (0) nor linear (1) until the boot sets it; the compositing code treats
    // anything but 1 as nearest.
    ctx->default_texture_scale_mode = -1;
    ctx->aspect_mode = cvar_game_metadata_aspect_mode;
    ctx->aspect_size = cvar_game_metadata_aspect_size;
    ctx->refresh_rate = 60;
    ctx->map_lock = SDL_CreateMutex();
    if (!ctx->map_lock) return render_context_fail(ctx);
    ctx->scene_queue = threadstreamqueue_create();
    if (!ctx->scene_queue) return render_context_fail(ctx);
    ctx->event_queue = threadstreamqueue_create();
    if (!ctx->event_queue) return render_context_fail(ctx);

    SDL_SetHint("SDL_ANDROID_TRAP_BACK_BUTTON", "1");
    SDL_SetHint("SDL_IOS_HIDE_HOME_INDICATOR", "1");
    render_context_update_orientation(ctx);
    ctx->origin_center = !cvar_text_is(&cvar_game_metadata_origin, "bottom_left");
    render_context_update_origin(ctx);
    ctx->size_events_enabled = 1;
    ctx->native_scale = 1;
    ctx->texture_scale_enum = 100;
    ctx->size_changed = 0;

    SDL_Rect bounds;
    bool bounds_known = SDL_GetDisplayBounds(0, &bounds) == 0;
    int32_t win_w, win_h;
    render_initial_window_size(ctx->landscape, bounds_known ? bounds.w : 0, bounds_known ? bounds.h : 0, &win_w, &win_h);
    SDL_SetHint("SDL_RENDER_LINE_METHOD", "3");

    // Created hidden, so that the icon and the renderer are in place before the window can be
    // seen. A headless start leaves it hidden.
    uint32_t flags = SDL_WINDOW_HIDDEN;
    flags |= cvar_renderer_fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_RESIZABLE;
    if (cvar_renderer_borderless) flags |= SDL_WINDOW_BORDERLESS;
    if (cvar_game_metadata_highdpi) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    char *title = cvar_string_copy(&cvar_game_metadata_gametitle);
    ctx->window = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, win_w, win_h, flags);
    SDL_free(title);
    if (!ctx->window) return render_context_fail(ctx);
    ctx->window_id = SDL_GetWindowID(ctx->window);
    render_context_set_icon(ctx->window);

    ctx->renderer = render_context_create_renderer(ctx->window);
    if (!ctx->renderer) return render_context_fail(ctx);
    // Has to come before the built-in textures below, which take their filtering from this hint
    // when they are created.
    render_set_default_scale_mode(cvar_game_metadata_sdl2_scale_quality);
    SDL_RenderSetVSync(ctx->renderer, cvar_renderer_vsync ? 1 : 0);

    if (!cvar_renderer_start_headless) {
        SDL_ShowWindow(ctx->window);
        if (!(SDL_GetWindowFlags(ctx->window) & SDL_WINDOW_INPUT_FOCUS)) {
            SDL_PumpEvents();
            // Discards whatever was queued while the window came up without the input focus, then
            // asks for the focus.
            SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
            SDL_RaiseWindow(ctx->window);
        }
    }
    SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
    SDL_RenderClear(ctx->renderer);
    SDL_RenderPresent(ctx->renderer);

    ctx->missing_texture = render_context_missing_texture(ctx->renderer);
    if (!ctx->missing_texture) return render_context_fail(ctx);
    ctx->white_texture = render_context_solid_texture(ctx->renderer, TEXTURE_UNIFORM_PIXELS, 0xFFFFFFFFu);
    ctx->transparent_texture = render_context_solid_texture(ctx->renderer, TEXTURE_UNIFORM_PIXELS, 0x00FFFFFFu);
    ctx->font_map = font_map_new();
    if (!ctx->font_map) return render_context_fail(ctx);
    ctx->default_font = fontatlas_new(ctx->renderer, "font.ttf");
    if (!ctx->default_font) return render_context_fail(ctx);

    SDL_SetRenderDrawBlendMode(ctx->renderer, SDL_BLENDMODE_BLEND);
    ctx->keyboard_focus = 1;
    ctx->mouse_focus = 1;
    // The first sizing with a real window and renderer; it replaces the provisional scales set
    // above and raises size_changed.
    render_context_update_sizes(ctx);

    for (const char *mapping : builtin_controller_mappings) SDL_GameControllerAddMapping(mapping);
    ctx->dev_mode = dev_mode;
    ctx->a11y_enabled = a11y_enabled;
    ctx->a11y_event_type = SDL_RegisterEvents(1);

    render_context_log_created(ctx, win_w, win_h);
    const char *tenfoot = SDL_getenv("SteamTenfoot");
    if (tenfoot && SDL_strcmp(tenfoot, "1") == 0) SDL_SetWindowFullscreen(ctx->window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    return ctx;
}

// Accepts null and a context whose creation stopped half way. Textures, fonts and the sprite batch
// go before the renderer, because SDL destroys a renderer's remaining textures along with it and
// their pointers would then be stale. The window goes after the renderer that draws on it, and the
// map lock after the maps it guards.
void render_context_delete(render_context *ctx)
{
    if (!ctx) return;
    texture_map_delete(ctx);
    cursor_map_delete(ctx->cursor_map);
    ctx->cursor_map = nullptr;
    font_map_delete(ctx->font_map);
    ctx->font_map = nullptr;
    fontatlas_delete(ctx->default_font);
    ctx->default_font = nullptr;
    if (ctx->missing_texture) SDL_DestroyTexture(ctx->missing_texture);
    if (ctx->screenshot_texture) SDL_DestroyTexture(ctx->screenshot_texture);
    // The renderer takes the white and transparent textures with it.
    if (ctx->renderer) sprite_batch_release(ctx->renderer);
    if (ctx->renderer) SDL_DestroyRenderer(ctx->renderer);
    if (ctx->window) SDL_DestroyWindow(ctx->window);
    if (ctx->current_scene) threadstream_free(ctx->current_scene);
    ctx->current_scene = nullptr;
    threadstreamqueue_unref(ctx->scene_queue);
    threadstreamqueue_unref(ctx->event_queue);
    if (ctx->map_lock) SDL_DestroyMutex(ctx->map_lock);
    delete ctx;
}
