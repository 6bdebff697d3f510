// A decoded PNG screenshot for pixel checks in whole-engine tests. Game coordinates have y up;
// PNG rows run down.
#pragma once
#include <stb/stb_image.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

struct rgba {
    int r, g, b, a;
};

inline std::ostream &operator<<(std::ostream &os, const rgba &c)
{
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

struct shot {
    int w = 0, h = 0;
    std::vector<uint8_t> px;

    bool load(const std::string &path)
    {
        int n = 0;
        stbi_uc *data = stbi_load(path.c_str(), &w, &h, &n, 4);
        if (!data) return false;
        px.assign(data, data + (size_t)w * h * 4);
        stbi_image_free(data);
        return true;
    }

    rgba at_row(int x, int row) const
    {
        if (x < 0 || row < 0 || x >= w || row >= h) return {-1, -1, -1, -1};
        const uint8_t *p = &px[((size_t)row * w + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    // The pixel covering the unit square whose bottom-left corner is (x, y): inside rectangles.
    rgba area(int x, int y) const { return at_row(x, h - 1 - y); }

    // The pixel a point at (x, y) is drawn to: the grid line y maps to row h - y.
    rgba point(int x, int y) const { return at_row(x, h - y); }
};

inline bool near(const rgba &got, const rgba &want, int tolerance = 2)
{
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
           std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
}
