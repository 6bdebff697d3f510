// The notice strip: the colours and the font of the console's error strip, so the two read as
// one thing; drawn by the render thread alone, from what the last scene left behind.
#include "render/notice_strip.h"

#include <SDL.h>

#include "scene/scene_format.h"
#include "render/render_context.h"
#include "render/scene_interpreter.h"
#include "render/scene_label.h"
#include "render/texture_cache.h"

static const uint8_t NOTICE_BACKGROUND[3] = {70, 0, 0};
static const uint8_t NOTICE_TEXT[3] = {255, 80, 80};

void notice_strip_draw(render_context *ctx, const char *text)
{
    if (!ctx || !ctx->renderer || !text) return;
    SDL_Renderer *r = ctx->renderer;
    SDL_SetRenderTarget(r, nullptr);
    SDL_SetRenderDrawColor(r, ctx->clear_color[0], ctx->clear_color[1], ctx->clear_color[2], 255);
    SDL_RenderClear(r);
    texture_entry *top = render_target_acquire(ctx, TOP_LEVEL_TARGET, ctx->native_w, ctx->native_h, ctx->render_scale);
    if (top && top->texture) SDL_RenderCopyF(r, top->texture, nullptr, &ctx->presentation);
    SDL_SetRenderTarget(r, nullptr);
    render_context_draw_presentation_bars(ctx);

    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(r, &out_w, &out_h);
    // The console's size (18 px on a 720-pixel-high window), following the window's height.
    float size = 18.0f * (out_h > 0 ? out_h / 720.0f : 1.0f);
    float height = size * 1.6f;
    SDL_FRect strip = {0, 0, (float)out_w, height};
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(r, NOTICE_BACKGROUND[0], NOTICE_BACKGROUND[1], NOTICE_BACKGROUND[2], 255);
    SDL_RenderFillRectF(r, &strip);

    scene_value f[SCENE_LABEL_FIELD_COUNT] = {};
    f[SCENE_LABEL_x].f = size * 0.5f;
    f[SCENE_LABEL_y].f = -size * 0.3f;   // a little below the window's top (y grows upwards)
    f[SCENE_LABEL_text].s = text;
    f[SCENE_LABEL_font].s = "font.ttf";
    f[SCENE_LABEL_size_px].f = size;
    f[SCENE_LABEL_r].i = NOTICE_TEXT[0];
    f[SCENE_LABEL_g].i = NOTICE_TEXT[1];
    f[SCENE_LABEL_b].i = NOTICE_TEXT[2];
    f[SCENE_LABEL_a].i = 255;
    f[SCENE_LABEL_vertical_alignment_enum].i = 2;
    f[SCENE_LABEL_blendmode_enum].i = 1;
    scene_placement_params place = {0, 0, 1, 0, 0, true};
    scene_label_draw(ctx, f, &place, true);
    SDL_RenderPresent(r);
}
