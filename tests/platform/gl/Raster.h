// CPU models of what Direct3D 9 rasterises: pixel centres at integer
// coordinates, a pixel covered when its centre lies inside the triangle
// (RasterTriangle: test geometry keeps centres off the edges; CoversTopLeft
// decides centres on edges and vertices by the top-left rule), and
// attributes interpolated linearly in screen space (for rhw = 1).
#pragma once
#include "support/Golden.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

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

// Whether the pixel centre (x, y) belongs to the triangle under the
// top-left rule: inside every edge, or on an edge that is a top edge (level,
// the triangle below it) or a left edge. Exact for coordinates that doubles
// hold exactly.
inline bool CoversTopLeft(Point2 a, Point2 b, Point2 c, double x, double y)
{
    if (Edge(a, b, c.x, c.y) < 0)
        std::swap(b, c);  // clockwise on screen, rows down: the inside is where Edge > 0
    if (Edge(a, b, c.x, c.y) == 0)
        return false;
    const Point2 v[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        const Point2& from = v[i];
        const Point2& to = v[(i + 1) % 3];
        const double e = Edge(from, to, x, y);
        const bool topLeft = (to.y == from.y && to.x > from.x) || to.y < from.y;
        if (e < 0 || (e == 0 && !topLeft))
            return false;
    }
    return true;
}

inline uint8_t ToByte(double v) { return uint8_t(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); }
