// Fuzz target: arbitrary bytes as a font file. The sanity check must never read outside the
// data, and a font it passes must be safe for the TrueType reader: loaded, measured, and its
// glyph outlines (TrueType or CFF) walked as the atlas does before rasterising.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include "render/font_atlas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t *refused = nullptr;
    if (!fontatlas_font_is_sane(data, size, &refused)) return 0;
    // A copy of exactly the input's size, so a read past the end is caught (CFF outlines
    // included: the engine keeps zeros past a font's bytes, this copy does not).
    uint8_t *font = (uint8_t *)malloc(size ? size : 1);
    if (!font) {
        SDL_free(refused);
        return 0;
    }
    memcpy(font, data, size);
    font_atlas *atlas = (font_atlas *)calloc(1, sizeof *atlas);
    if (atlas) atlas->refused_glyphs = refused;   // glyphs the check refused are never read
    if (atlas && stbtt_InitFont(&atlas->font_info, font, 0)) {
        const stbtt_fontinfo &info = atlas->font_info;
        for (uint32_t codepoint : {0x41u, 0x67u, 0x00E9u, 0x4E2Du}) {
            // Glyphs are looked up as the atlas does.
            int glyph = fontatlas_glyph_index(atlas, codepoint);
            int advance = 0, lsb = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            stbtt_GetGlyphHMetrics(&info, glyph, &advance, &lsb);
            // The missing glyph stands for refused ones but is never drawn itself; its box and
            // outline are read here unless the check refused it too (its data may lie outside
            // the glyph table).
            if (glyph == 0 && refused && (refused[0] & 1)) continue;
            stbtt_GetGlyphBox(&info, glyph, &x0, &y0, &x1, &y1);
            stbtt_vertex *shape = nullptr;
            // A CFF outline of no points still comes with an allocation.
            stbtt_GetGlyphShape(&info, glyph, &shape);
            stbtt_FreeShape(&info, shape);
        }
    }
    free(atlas);
    free(font);
    SDL_free(refused);
    return 0;
}
