#include "Raster.h"

#include <algorithm>

namespace resgen {

namespace {

// Even-odd test of a sample point against the polygon, all in the same integer units.
bool Inside(const std::vector<Point>& points, std::int64_t px, std::int64_t py, std::int64_t scale) {
    bool inside = false;
    const std::size_t n = points.size();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const std::int64_t xi = points[i].x * scale, yi = points[i].y * scale;
        const std::int64_t xj = points[j].x * scale, yj = points[j].y * scale;
        if ((yi > py) == (yj > py)) continue;
        // Crossing to the right of the point: px < xi + (py - yi) * (xj - xi) / (yj - yi).
        const std::int64_t lhs = (px - xi) * (yj - yi);
        const std::int64_t rhs = (py - yi) * (xj - xi);
        if (yj > yi ? lhs < rhs : lhs > rhs) inside = !inside;
    }
    return inside;
}

}  // namespace

Canvas::Canvas(int width, int height, Rgba fill)
    : m_width(width),
      m_height(height),
      m_pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill) {}

void Canvas::Blend(int x, int y, Rgba colour, int coverage, int samples) {
    if (coverage == 0) return;
    Rgba& dst = m_pixels[Index(x, y)];
    // Source over destination with integer weights.
    const int sa = colour.a * coverage;  // 0 .. 255 * samples
    const int da = dst.a * (255 * samples - sa) / (255 * samples);
    const int outA = sa / samples + da;
    if (outA == 0) return;
    const auto mix = [&](int s, int d) {
        return static_cast<std::uint8_t>((s * sa / samples + d * da + outA / 2) / outA);
    };
    dst = {mix(colour.r, dst.r), mix(colour.g, dst.g), mix(colour.b, dst.b),
        static_cast<std::uint8_t>(std::min(outA, 255))};
}

void Canvas::FillPolygon(const std::vector<Point>& points, int designSize, Rgba colour, bool smooth) {
    if (points.size() < 3) return;
    // Sample points in 1/8 pixel units times designSize; vertices scaled to the same units.
    const std::int64_t vertexScale = std::int64_t{m_width} * 8;
    const int grid = smooth ? 4 : 1;
    for (int y = 0; y < m_height; ++y) {
        for (int x = 0; x < m_width; ++x) {
            int covered = 0;
            for (int sy = 0; sy < grid; ++sy) {
                for (int sx = 0; sx < grid; ++sx) {
                    const std::int64_t px = (std::int64_t{8} * x + (smooth ? 2 * sx + 1 : 4)) * designSize;
                    const std::int64_t py = (std::int64_t{8} * y + (smooth ? 2 * sy + 1 : 4)) * designSize;
                    if (Inside(points, px, py, vertexScale)) ++covered;
                }
            }
            Blend(x, y, colour, covered, grid * grid);
        }
    }
}

void Canvas::FillRect(int x0, int y0, int x1, int y1, Rgba colour) {
    for (int y = std::max(0, y0); y < std::min(m_height, y1); ++y) {
        for (int x = std::max(0, x0); x < std::min(m_width, x1); ++x) Set(x, y, colour);
    }
}

}  // namespace resgen
