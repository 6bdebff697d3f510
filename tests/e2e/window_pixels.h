// What the renderer last drew to the engine's window, read between frames on the main thread
// (which owns the renderer then), for window tests whose fault is what is drawn.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <SDL.h>

#include "render/render_context.h"

struct window_pixels {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    SDL_FRect place = {};   // where the 1280 by 720 grid was drawn in the window

    void read()
    {
        place = current_render_context->presentation;
        SDL_Renderer *r = current_render_context->renderer;
        SDL_GetRendererOutputSize(r, &w, &h);
        px.assign((size_t)w * h * 4, 0);
        SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ABGR8888, px.data(), w * 4);
    }

    bool read_yet() const { return w > 0; }

    // Window column and row of a point of the 1280 by 720 grid (y up).
    float scale() const { return place.w / 1280; }
    int col(float grid_x) const { return (int)(place.x + grid_x * scale()); }
    int row(float grid_y) const { return (int)(place.y + (720 - grid_y) * scale()); }



    // The pixel at column x of row `row` (from the top); {-1, -1, -1} outside the window.
    void at(int x, int row, int *r, int *g, int *b) const
    {
        if (x < 0 || row < 0 || x >= w || row >= h) {
            *r = *g = *b = -1;
            return;
        }
        const uint8_t *p = &px[((size_t)row * w + x) * 4];
        *r = p[0], *g = p[1], *b = p[2];
    }

    bool near(int x, int row, int r, int g, int b, int tolerance = 12) const
    {
        int pr, pg, pb;
        at(x, row, &pr, &pg, &pb);
        return std::abs(pr - r) <= tolerance && std::abs(pg - g) <= tolerance && std::abs(pb - b) <= tolerance;
    }

    // Pixels near the colour in columns [x0, x1) of row `row`.
    int count_near(int row, int r, int g, int b, int tolerance = 12, int x0 = 0, int x1 = -1) const
    {
        if (x1 < 0) x1 = w;
        int n = 0;
        for (int x = x0; x < x1; x++) n += near(x, row, r, g, b, tolerance) ? 1 : 0;
        return n;
    }

    // Pixels in the box [x0, x1) x [row0, row1) that are not near the colour.
    int count_not_near(int x0, int x1, int row0, int row1, int r, int g, int b, int tolerance = 12) const
    {
        int n = 0;
        for (int row = row0; row < row1; row++)
            for (int x = x0; x < x1; x++) n += near(x, row, r, g, b, tolerance) ? 0 : 1;
        return n;
    }

    // Sum of colour differences between the box at (x1, row1) and the same-sized box at (x2, row2).
    long diff(int x1, int row1, int x2, int row2, int width, int height) const
    {
        long sum = 0;
        for (int dy = 0; dy < height; dy++)
            for (int dx = 0; dx < width; dx++) {
                int r1, g1, b1, r2, g2, b2;
                at(x1 + dx, row1 + dy, &r1, &g1, &b1);
                at(x2 + dx, row2 + dy, &r2, &g2, &b2);
                sum += std::abs(r1 - r2) + std::abs(g1 - g2) + std::abs(b1 - b2);
            }
        return sum;
    }
};
