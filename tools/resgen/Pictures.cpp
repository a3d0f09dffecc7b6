/*
 * Draws the icon and the animation clip from geometry held in the code. The icon is one list of
 * polygons, either rasterised at the wanted size for ICO and PNG or handed over as vectors for
 * SVG, so a change to the list reaches all three. The clip is painted with rectangles of palette
 * indices, and its frames are compressed against their predecessors before being joined into an
 * AVI.
 */
#include "Pictures.h"

#include <algorithm>

namespace resgen {

namespace {

constexpr Rgba kTransparent{0, 0, 0, 0};
constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Rgba kOutline{64, 64, 64, 255};
constexpr Rgba kPaper{255, 255, 255, 255};
constexpr Rgba kPaperShade{208, 208, 208, 255};
constexpr Rgba kLines{128, 128, 128, 255};
constexpr Rgba kArrow{0, 64, 224, 255};
constexpr Rgba kArrowEdge{0, 51, 153, 255};
constexpr Rgba kTray{0, 153, 51, 255};

constexpr int kIconGrid = 32;

// The icon on a 32-unit grid, back to front: a page with a folded corner, an arrow down
// onto it and a tray under it.
std::vector<FilledPolygon> IconShapes() {
    // Later shapes cover earlier ones. The paper lies one unit inside the outline's polygon, and
    // what stays visible around it is the border.
    std::vector<FilledPolygon> shapes = {
        {{{5, 2}, {21, 2}, {27, 8}, {27, 27}, {5, 27}}, kOutline},
        {{{6, 3}, {20, 3}, {26, 9}, {26, 26}, {6, 26}}, kPaper},
        {{{20, 3}, {26, 9}, {20, 9}}, kPaperShade},
    };
    for (int y : {12, 16}) shapes.push_back({{{9, y}, {15, y}, {15, y + 1}, {9, y + 1}}, kLines});
    shapes.push_back({{{15, 6}, {23, 6}, {23, 15}, {28, 15}, {19, 25}, {10, 15}, {15, 15}}, kArrowEdge});
    shapes.push_back({{{16, 7}, {22, 7}, {22, 16}, {26, 16}, {19, 24}, {12, 16}, {16, 16}}, kArrow});
    shapes.push_back({{{2, 24}, {4, 24}, {4, 28}, {28, 28}, {28, 24}, {30, 24}, {30, 30}, {2, 30}}, kTray});
    return shapes;
}

void DrawIcon(Canvas& canvas, bool smooth) {
    for (const FilledPolygon& shape : IconShapes()) canvas.FillPolygon(shape.points, kIconGrid, shape.colour, smooth);
}

// Black must stay at index 0, which WriteIco uses for transparent pixels.
std::vector<Rgba> SixteenColours() {
    return {{0, 0, 0, 255}, {128, 0, 0, 255}, {0, 128, 0, 255}, {128, 128, 0, 255}, {0, 0, 128, 255},
        {128, 0, 128, 255}, {0, 128, 128, 255}, {192, 192, 192, 255}, {128, 128, 128, 255}, {255, 0, 0, 255},
        {0, 255, 0, 255}, {255, 255, 0, 255}, {0, 0, 255, 255}, {255, 0, 255, 255}, {0, 255, 255, 255},
        {255, 255, 255, 255}};
}

// A 6 x 6 x 6 colour cube and 40 greys; index 0 is black.
std::vector<Rgba> TwoHundredFiftySixColours() {
    std::vector<Rgba> palette;
    // The cube fills entries 0 to 215 at r * 36 + g * 6 + b, in steps of 51: the colour {0, 51,
    // 153} is entry 6 + 3 = 9.
    for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 6; ++g) {
            for (int b = 0; b < 6; ++b) {
                palette.push_back({static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51),
                    static_cast<std::uint8_t>(b * 51), 255});
            }
        }
    }
    // Dividing by 41 gives greys from 6 to 248, leaving out the black and white that the cube
    // already has, and brings the palette to 256 entries.
    for (int i = 1; i <= 40; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 255 / 41);
        palette.push_back({v, v, v, 255});
    }
    return palette;
}

// Compares squared distances and ignores alpha. On a tie the lower index wins: {64, 64, 64} is as
// far from black as from {128, 128, 128} in the 16 colours, and becomes black.
std::uint8_t Nearest(const std::vector<Rgba>& palette, Rgba colour) {
    std::size_t best = 0;
    int bestDistance = 1 << 30;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const int dr = palette[i].r - colour.r, dg = palette[i].g - colour.g, db = palette[i].b - colour.b;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return static_cast<std::uint8_t>(best);
}

IconImage MakeIconImage(int size, int bitsPerPixel) {
    // 16 colours: crisp edges, as smoothing has too few colours to work with.
    Canvas canvas(size, size, kTransparent);
    DrawIcon(canvas, bitsPerPixel == 8);
    IconImage image;
    image.size = size;
    image.bitsPerPixel = bitsPerPixel;
    image.palette = bitsPerPixel == 4 ? SixteenColours() : TwoHundredFiftySixColours();
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const Rgba pixel = canvas.At(x, y);
            // The mask has one bit, so smoothed edges are cut at half coverage. Over an empty
            // background, 8 of 16 samples give alpha 127, which is transparent, and 9 give 143,
            // which is opaque.
            image.transparent.push_back(pixel.a < 128);
            image.indices.push_back(Nearest(image.palette, pixel));
        }
    }
    return image;
}

// The clip's palette: the picture's few colours, then black.
enum ClipColour : std::uint8_t { Background, Outline, Folder, FolderDark, Paper, PaperLines, FolderBack };

std::array<Rgba, 256> ClipPalette() {
    std::array<Rgba, 256> palette{};
    // Gives the entries without a ClipColour a defined, opaque value.
    palette.fill(kBlack);
    palette[Background] = kClipBackground;
    palette[Outline] = {0, 0, 0, 255};
    palette[Folder] = kClipFolder;
    palette[FolderDark] = {204, 153, 0, 255};
    palette[Paper] = kPaper;
    palette[PaperLines] = {96, 96, 160, 255};
    palette[FolderBack] = {230, 172, 20, 255};
    return palette;
}

// A canvas of palette indices instead of colours, so its pixels go to EncodeRle8 without any
// colour matching.
class IndexCanvas {
public:
    IndexCanvas() : m_pixels(static_cast<std::size_t>(kClipWidth * kClipHeight), Background) {}
    // The right and bottom edges are exclusive, and parts outside the canvas are cut off.
    void Rect(int x0, int y0, int x1, int y1, std::uint8_t colour) {
        for (int y = std::max(0, y0); y < std::min(kClipHeight, y1); ++y) {
            for (int x = std::max(0, x0); x < std::min(kClipWidth, x1); ++x)
                m_pixels[static_cast<std::size_t>(y * kClipWidth + x)] = colour;
        }
    }
    void Frame(int x0, int y0, int x1, int y1, std::uint8_t fill) {
        Rect(x0, y0, x1, y1, Outline);
        Rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, fill);
    }
    const IndexFrame& Pixels() const { return m_pixels; }

private:
    IndexFrame m_pixels;
};

// A folder with its opening on top: back with a tab, then the front a little lower.
void DrawFolderBack(IndexCanvas& canvas, int left) {
    // The tab goes first, so that the body's top border at row 18 closes it off from below.
    canvas.Frame(left, 14, left + 22, 20, FolderBack);
    canvas.Frame(left, 18, left + 56, 56, FolderBack);
}

// Two pixels wider than the back on either side. It is drawn after the page and hides whatever
// part of it reaches below row 28.
void DrawFolderFront(IndexCanvas& canvas, int left) {
    canvas.Frame(left - 2, 28, left + 58, 58, Folder);
    canvas.Rect(left - 1, 55, left + 57, 57, FolderDark);
}

void DrawPage(IndexCanvas& canvas, int left, int top) {
    canvas.Frame(left, top, left + 18, top + 24, Paper);
    for (int line = 0; line < 4; ++line)
        canvas.Rect(left + 3, top + 5 + 4 * line, left + 15, top + 6 + 4 * line, PaperLines);
}

}  // namespace

Bytes MakeAppIcon() {
    return WriteIco({MakeIconImage(32, 4), MakeIconImage(16, 4), MakeIconImage(16, 8), MakeIconImage(32, 8)});
}

Bytes MakeAppIconPng(int size) {
    Canvas canvas(size, size, kTransparent);
    DrawIcon(canvas, true);
    return WritePng(canvas);
}

Bytes MakeAppIconSvg() { return WriteSvg(kIconGrid, IconShapes()); }

Bytes MakeDownloadClip() {
    constexpr int leftFolder = 12;
    // Mirrors the left margin: 272 - 12 - 56 = 204.
    constexpr int rightFolder = kClipWidth - 12 - 56;
    // The page leaves the left folder, flies along a parabola and drops into the right one.
    constexpr int startX = leftFolder + 19;
    // The offset 19 centres the 18-pixel page in a 56-pixel folder, so the page travels from x =
    // 31 to x = 223.
    constexpr int endX = rightFolder + 19;
    constexpr int restTop = 16;
    constexpr int rise = 14;
    const int last = kClipFrames - 1;

    ClipHeader header;
    header.width = kClipWidth;
    header.height = kClipHeight;
    // One fifteenth of a second, rounded; it has to agree with the rate below.
    header.microsecondsPerFrame = 66667;
    header.rateNumerator = 15;
    header.rateDenominator = 1;
    header.palette = ClipPalette();

    std::vector<EncodedFrame> frames;
    IndexFrame previous;
    for (int i = 0; i <= last; ++i) {
        IndexCanvas canvas;
        DrawFolderBack(canvas, leftFolder);
        DrawFolderBack(canvas, rightFolder);
        const int x = startX + (endX - startX) * i / last;
        // The term is zero at both ends and largest in the middle: at i = 15 it is 4 * 14 * 15 *
        // 15 / 900 = 14, which lifts the page from row 16 to row 2.
        const int top = restTop - 4 * rise * i * (last - i) / (last * last);
        // Painted between the backs and the fronts, so the page appears to sit inside a folder at
        // the start and the end.
        DrawPage(canvas, x, top);
        DrawFolderFront(canvas, leftFolder);
        DrawFolderFront(canvas, rightFolder);
        // Later frames hold just their differences, so decoding has to begin at frame 0.
        const bool key = i == 0;
        frames.push_back({EncodeRle8(canvas.Pixels(), key ? nullptr : &previous, kClipWidth, kClipHeight), key});
        // Kept after encoding, as this is the picture a decoder shows when the next frame arrives.
        previous = canvas.Pixels();
    }
    return WriteAvi(header, frames);
}

}  // namespace resgen
