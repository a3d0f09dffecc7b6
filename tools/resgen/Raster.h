// A small integer rasteriser: polygons on an RGBA canvas, exactly reproducible, so the
// generated pictures come out byte for byte the same on every run.
#pragma once

#include <cstdint>
#include <vector>

namespace resgen {

struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A vertex on a design grid of a given size, scaled to the canvas.
struct Point {
    int x;
    int y;
};

class Canvas {
public:
    Canvas(int width, int height, Rgba fill = {});

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    Rgba At(int x, int y) const { return m_pixels[Index(x, y)]; }
    void Set(int x, int y, Rgba colour) { m_pixels[Index(x, y)] = colour; }

    // Fills the polygon (even-odd rule) given on a grid of designSize x designSize units
    // spread over the whole canvas, which must be square. Smooth: each pixel covered in proportion to 4 x 4
    // samples; else a pixel is filled when its centre is inside.
    void FillPolygon(const std::vector<Point>& points, int designSize, Rgba colour, bool smooth);
    // Pixels [x0, x1) x [y0, y1) in canvas pixels.
    void FillRect(int x0, int y0, int x1, int y1, Rgba colour);

private:
    std::size_t Index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) + static_cast<std::size_t>(x);
    }
    void Blend(int x, int y, Rgba colour, int coverage, int samples);

    int m_width;
    int m_height;
    std::vector<Rgba> m_pixels;
};

}  // namespace resgen
