// Drawing one label record of a scene with the font atlas: placed like the scene's other
// records, measured and laid out glyph by glyph in output pixels. Render thread.
#include "render/scene_label.h"

#include <cmath>

#include "scene/scene_format.h"
#include "host/util.h"
#include "render/font_atlas.h"
#include "render/render_context.h"

// Goes through int32 and back, so label metrics land on whole units before any later scaling.
static float scene_label_trunc(double v) { return (float)scene_i32_from_double(v); }

float scene_label_size(float size_px, float size_enum)
{
    // A NaN size_px fails this test too and falls back to the enum: size_enum 1.5 gives 3 + 22 =
    // 25.
    if (size_px > 0) return size_px;
    return (float)scene_i32_from_double((double)(size_enum * 2)) + 22.0f;
}

static uint8_t scene_label_clamp_255(int32_t v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// Renderer state that a label drawn in output pixels changes and puts back.
struct scene_label_render_state {
    bool rescaled;     // scale or viewport origin was not the identity
    bool clipped;      // a clip rectangle was set for the label
    float sx, sy;
    SDL_Rect viewport;
    bool had_clip;
    SDL_Rect clip;
};

// Switches the renderer to plain output pixels. The scale, viewport and clip are read before
// anything is changed, since SDL reports the viewport and clip in units of the current scale.
static void scene_label_state_begin(SDL_Renderer *r, scene_label_render_state *st)
{
    SDL_zerop(st);
    SDL_RenderGetScale(r, &st->sx, &st->sy);
    SDL_RenderGetViewport(r, &st->viewport);
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(r, &out_w, &out_h);
    // The viewport in output pixels: at scale 2, a viewport of 10, 20, 300, 200 becomes 20, 40,
    // 600, 400. It serves as the clip, so glyphs stay inside the old viewport once that is reset.
    SDL_Rect clip = {(int)(st->viewport.x * st->sx), (int)(st->viewport.y * st->sy), (int)(st->viewport.w * st->sx),
                     (int)(st->viewport.h * st->sy)};
    st->rescaled = st->sx != 1 || st->sy != 1 || st->viewport.x != 0 || st->viewport.y != 0;
    // A viewport that covers the whole target clips nothing: leave the clip alone then.
    bool clips = clip.x != 0 || clip.y != 0 || clip.w != out_w || clip.h != out_h;
    if (clips) {
        st->had_clip = SDL_RenderIsClipEnabled(r);
        SDL_RenderGetClipRect(r, &st->clip);
    }
    if (st->rescaled) {
        SDL_RenderSetScale(r, 1, 1);
        SDL_RenderSetViewport(r, nullptr);
    }
    if (clips) {
        SDL_RenderSetClipRect(r, &clip);
        st->clipped = true;
    }
}

static void scene_label_state_end(SDL_Renderer *r, const scene_label_render_state *st)
{
    // Scale and viewport go back before the clip, because SDL interprets a clip rectangle in the
    // scale in force when it is set.
    if (st->rescaled) {
        SDL_RenderSetScale(r, st->sx, st->sy);
        SDL_RenderSetViewport(r, &st->viewport);
    }
    if (st->clipped) SDL_RenderSetClipRect(r, st->had_clip ? &st->clip : nullptr);
}

void scene_label_draw(render_context *ctx, const scene_value *f, const scene_placement_params *place,
                          bool named_target)
{
    if (!ctx || !ctx->renderer || !f || !place) return;
    const char *text = f[SCENE_LABEL_text].s;
    if (!text || !*text) return;
    font_atlas *atlas = lookup_font(ctx, f[SCENE_LABEL_font].s);
    if (!atlas) return;
    float size = scene_label_size(f[SCENE_LABEL_size_px].f, f[SCENE_LABEL_size_enum].f);
    // The scale enters here for a named target and through k otherwise, never through both: size
    // 22 at scale 2 draws at 44 either way, but the measuring below uses 44 or 22.
    if (named_target) size *= place->scale;
    // Written as a negation so that NaN is rejected along with zero and negative sizes.
    if (!(size > 0) || !std::isfinite(size)) return;

    int32_t align = f[SCENE_LABEL_alignment_enum].i, valign = f[SCENE_LABEL_vertical_alignment_enum].i;
    float anchor_x = f[SCENE_LABEL_anchor_x_given].i ? f[SCENE_LABEL_anchor_x].f
                     : align == 1                   ? 0.5f
                     : align == 2                   ? 1.0f
                                                    : 0.0f;
    // The share of the line height by which the text moves up. A given anchor_y counts from the
    // bottom, so 0 becomes 1 and the line sits wholly above the point.
    float vertical = f[SCENE_LABEL_anchor_y_given].i ? 1 - f[SCENE_LABEL_anchor_y].f
                     : valign == 0                   ? 1.0f
                     : valign == 1                   ? 0.5f
                                                     : 0.0f;
    float px, py;
    scene_place_point(place, f[SCENE_LABEL_x].f, f[SCENE_LABEL_y].f, &px, &py);
    float width = fontatlas_measure_text(atlas, text, size);

    SDL_Renderer *r = ctx->renderer;
    scene_label_render_state st;
    // All early returns lie above this call, so the state saved here is always put back at the
    // end.
    scene_label_state_begin(r, &st);
    float k = named_target ? 1 : place->scale;
    float height_units = atlas->ascent - atlas->descent;
    float draw_size = size * st.sy * k;
    float p = draw_size / height_units;
    float pen_x = st.viewport.x * st.sx + (px - width * anchor_x * k) * st.sx;
    // The baseline. The ascent is truncated before k is applied: 17.6 at k = 2 adds 34, not 35.
    float pen_y = st.viewport.y * st.sy + (scene_label_trunc(atlas->ascent * fontatlas_scale(atlas, size)) * k + py) * st.sy;
    // Already in output pixels, as p comes from draw_size. A line height of 52.8 with vertical 0.5
    // truncates to 52 and gives -26.
    float offset_y = scene_label_trunc(vertical * -scene_label_trunc(p * (height_units + atlas->line_gap)));

    fontatlas_cache_text(atlas, text, draw_size);
    uint8_t cr = scene_label_clamp_255(f[SCENE_LABEL_r].i), cg = scene_label_clamp_255(f[SCENE_LABEL_g].i);
    uint8_t cb = scene_label_clamp_255(f[SCENE_LABEL_b].i), ca = scene_label_clamp_255(f[SCENE_LABEL_a].i);
    SDL_BlendMode blend = scene_blend_mode(f[SCENE_LABEL_blendmode_enum].i);
    SDL_ScaleMode scale_mode = render_scale_mode_for_quality(f[SCENE_LABEL_scale_quality].i);
    SDL_Texture *page = nullptr;
    const char *cursor = text;
    uint32_t cp = utf8codepoint(&cursor);
    while (cp != 0) {
        // Read one code point ahead because kerning needs the pair; after the last character it is
        // 0, which ends the loop.
        uint32_t next = utf8codepoint(&cursor);
        const fontatlas_glyph *g = fontatlas_find_glyph(atlas, cp, draw_size);
        // A character without a glyph is skipped and leaves the pen where it is.
        if (!g) {
            cp = next;
            continue;
        }
        // A glyph with nothing to draw still advances the pen below.
        if (g->texture && g->w > 0 && g->h > 0) {
            // Colour, blend and scale mode belong to the texture, so they are set again only when
            // the glyph's page changes.
            if (g->texture != page) {
                page = g->texture;
                SDL_SetTextureColorMod(page, cr, cg, cb);
                SDL_SetTextureAlphaMod(page, ca);
                SDL_SetTextureBlendMode(page, blend);
                SDL_SetTextureScaleMode(page, scale_mode);
            }
            SDL_Rect src = {g->x, g->y, g->w, g->h};
            SDL_FRect dst = {pen_x + g->x0, pen_y + offset_y + g->y0, (float)g->w, (float)g->h};
            SDL_RenderCopyF(r, page, &src, &dst);
        }
        pen_x += g->advance + fontatlas_get_kerningadvance(atlas, cp, next, true, p);
        cp = next;
    }
    scene_label_state_end(r, &st);
}
