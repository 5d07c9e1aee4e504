// CPU models of what Direct3D 9 rasterises: pixel centres at integer
// coordinates, a pixel covered when its centre lies inside the triangle
// (test geometry keeps centres off the edges, so no fill rule is needed),
// and attributes interpolated linearly in screen space (for rhw = 1).
#pragma once
#include "support/Golden.h"

#include <algorithm>
#include <cmath>
#include <functional>

struct Point2 {
    double x, y;
};

inline double Edge(const Point2& a, const Point2& b, double x, double y)
{
    return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
}

// Calls shade(x, y, w0, w1, w2) with barycentric weights for every covered pixel.
inline void RasterTriangle(const Point2 v[3], int width, int height,
                           const std::function<void(int, int, double, double, double)>& shade)
{
    const double area = Edge(v[0], v[1], v[2].x, v[2].y);
    if (area == 0.0)
        return;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double w0 = Edge(v[1], v[2], x, y) / area;
            const double w1 = Edge(v[2], v[0], x, y) / area;
            const double w2 = Edge(v[0], v[1], x, y) / area;
            if (w0 >= 0 && w1 >= 0 && w2 >= 0)
                shade(x, y, w0, w1, w2);
        }
}

inline uint8_t ToByte(double v) { return uint8_t(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); }
