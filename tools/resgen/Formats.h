// Writers for the files the generator makes: PNG, ICO, and RIFF AVI with 8-bit
// run-length compressed frames.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Raster.h"

namespace resgen {

using Bytes = std::vector<std::uint8_t>;

// 8-bit RGBA, stored without compression.
Bytes WritePng(const Canvas& image);

// A polygon on a design grid and the colour it is filled with (even-odd rule).
struct FilledPolygon {
    std::vector<Point> points;
    Rgba colour;
};
// Scalable vector graphics of the polygons, back to front, on a designSize x designSize grid.
Bytes WriteSvg(int designSize, const std::vector<FilledPolygon>& shapes);

// One image of an icon group: palette indices (top row first), a transparency mask and
// the palette of 16 or 256 colours.
struct IconImage {
    int size = 0;          // width and height
    int bitsPerPixel = 4;  // 4 or 8
    std::vector<std::uint8_t> indices;
    std::vector<bool> transparent;
    std::vector<Rgba> palette;
};
Bytes WriteIco(const std::vector<IconImage>& images);

// Palette indices of one frame, top row first.
using IndexFrame = std::vector<std::uint8_t>;

// Run-length compression of a frame, bottom row first: the whole frame when previous is
// null, else only the pixels that differ from it, skipping the others.
Bytes EncodeRle8(const IndexFrame& frame, const IndexFrame* previous, int width, int height);

struct ClipHeader {
    int width = 0;
    int height = 0;
    std::uint32_t microsecondsPerFrame = 0;
    std::uint32_t rateNumerator = 0;  // frames per rateDenominator seconds
    std::uint32_t rateDenominator = 1;
    std::array<Rgba, 256> palette{};
};

struct EncodedFrame {
    Bytes data;
    bool keyFrame = false;
};

// A silent AVI with one run-length compressed video stream and an index.
Bytes WriteAvi(const ClipHeader& header, const std::vector<EncodedFrame>& frames);

}  // namespace resgen
