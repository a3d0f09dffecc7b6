/*
 * Turns pictures into complete PNG, SVG, ICO and AVI files as byte vectors in memory; writing them
 * to disk is left to the caller. Small helpers append integers in the byte order a format wants,
 * and the larger writers are sequences of such appends. The ICO and AVI writers share the bitmap
 * header and palette helpers. For a clip, EncodeRle8 compresses the frames one by one and WriteAvi
 * then wraps the results. AVI sizes that are not known yet go out as zero and are patched once the
 * data after them is complete.
 */
#include "Formats.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace resgen {

namespace {

// Low byte first: 0x1234 becomes 34 12. Bits above the sixteenth are dropped, so a caller must
// keep its value in range.
void Put16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void Put32(Bytes& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// PNG lengths, dimensions and checksums, and the checksum that ends a zlib stream, have the high
// byte first, unlike the fields of ICO and AVI.
void Put32BigEndian(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
}

void PutTag(Bytes& out, std::string_view tag) { out.insert(out.end(), tag.begin(), tag.end()); }

// Overwrites four bytes that are already in the vector, low byte first like Put32. The position
// must be that of an earlier placeholder, as nothing is appended here.
void Patch32(Bytes& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

// The inversion on entry and on return lets a caller pass an earlier result as crc and carry on
// with more data.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // The subtraction gives a mask of all ones when the low bit is set and zero otherwise, so
        // the polynomial is mixed in without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The length counts the data alone, while the checksum covers the type and the data. With empty
// data, as for IEND, the length is 0 and the checksum is that of the four type letters.
void PngChunk(Bytes& out, std::string_view type, const Bytes& data) {
    Put32BigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    PutTag(out, type);
    out.insert(out.end(), data.begin(), data.end());
    Put32BigEndian(out, Crc32(out.data() + start, out.size() - start));
}

// A BITMAPINFOHEADER.
void PutBitmapHeader(Bytes& out, int width, int height, int bits, std::uint32_t compression, std::uint32_t imageSize,
    std::uint32_t coloursUsed) {
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(width));
    // A positive height means that rows are stored bottom first, so both users of this header have
    // to supply their pixels in that order.
    Put32(out, static_cast<std::uint32_t>(height));
    Put16(out, 1);
    Put16(out, static_cast<std::uint32_t>(bits));
    Put32(out, compression);
    Put32(out, imageSize);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, coloursUsed);
    Put32(out, 0);
}

// Entries are blue, green, red and a zero byte; alpha is lost, which is why an icon carries a
// separate mask.
void PutPalette(Bytes& out, const Rgba* colours, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(colours[i].b);
        out.push_back(colours[i].g);
        out.push_back(colours[i].r);
        out.push_back(0);
    }
}

}  // namespace

Bytes WriteSvg(int designSize, const std::vector<FilledPolygon>& shapes) {
    const std::string size = std::to_string(designSize);
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
        size + "\" height=\"" + size + "\" viewBox=\"0 0 " + size + " " + size + "\">\n";
    for (const FilledPolygon& shape : shapes) {
        // Exactly enough for the hash sign, six hex digits and the terminating null.
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02x%02x%02x", shape.colour.r, shape.colour.g, shape.colour.b);
        text += std::string("  <path fill=\"") + colour + "\" fill-rule=\"evenodd\" d=\"";
        for (std::size_t i = 0; i < shape.points.size(); ++i) {
            // The points {5, 2} and {21, 2} give "M5 2 L21 2"; the Z added after the loop closes
            // the outline back to the first point.
            text += (i == 0 ? "M" : " L") + std::to_string(shape.points[i].x) + " " + std::to_string(shape.points[i].y);
        }
        text += " Z\"/>\n";
    }
    text += "</svg>\n";
    return Bytes(text.begin(), text.end());
}

Bytes WritePng(const Canvas& image) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    Put32BigEndian(header, static_cast<std::uint32_t>(image.Width()));
    Put32BigEndian(header, static_cast<std::uint32_t>(image.Height()));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
    PngChunk(out, "IHDR", header);

    Bytes raw;
    for (int y = 0; y < image.Height(); ++y) {
        // Every row starts with its own filter byte, so the raw data is height * (1 + 4 * width)
        // bytes.
        raw.push_back(0);  // filter: none
        for (int x = 0; x < image.Width(); ++x) {
            const Rgba p = image.At(x, y);
            raw.insert(raw.end(), {p.r, p.g, p.b, p.a});
        }
    }
    // A zlib stream of stored deflate blocks, closed by the Adler-32 of the raw data.
    Bytes zlib = {0x78, 0x01};
    // A stored block has a 16-bit length and so holds at most 65535 bytes. A 128 x 128 image has
    // 128 * 513 = 65664 raw bytes and takes two blocks, of 65535 and 129. The test for at == 0
    // lets empty data still produce one final block.
    for (std::size_t at = 0; at < raw.size() || at == 0;) {
        const std::size_t count = std::min<std::size_t>(raw.size() - at, 0xFFFF);
        const bool last = at + count == raw.size();
        zlib.push_back(last ? 1 : 0);
        Put16(zlib, static_cast<std::uint32_t>(count));
        // The format wants the length repeated with its bits inverted, as a check for the decoder.
        Put16(zlib, static_cast<std::uint32_t>(~count & 0xFFFF));
        zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
            raw.begin() + static_cast<std::ptrdiff_t>(at + count));
        at += count;
        if (last) break;
    }
    std::uint32_t a = 1, b = 0;
    for (const std::uint8_t byte : raw) {
        // Taking the remainder at each byte keeps both sums below 65521, so they fit the two
        // 16-bit halves of the result.
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    Put32BigEndian(zlib, (b << 16) | a);
    PngChunk(out, "IDAT", zlib);
    PngChunk(out, "IEND", {});
    return out;
}

// Builds all image bodies first, because the directory in front of them needs their sizes and
// offsets. Each image must have size * size indices and mask entries.
Bytes WriteIco(const std::vector<IconImage>& images) {
    std::vector<Bytes> bodies;
    for (const IconImage& image : images) {
        const int size = image.size;
        // Rows are padded to whole 32-bit units. At size 16 with 4 bits, a colour row is (64 + 31)
        // / 32 * 4 = 8 bytes and a mask row 4, though its bits fill just 2.
        const std::size_t xorStride = static_cast<std::size_t>((size * image.bitsPerPixel + 31) / 32 * 4);
        const std::size_t andStride = static_cast<std::size_t>((size + 31) / 32 * 4);
        Bytes body;
        const auto sizeBytes = static_cast<std::uint32_t>((xorStride + andStride) * static_cast<std::size_t>(size));
        // The height is doubled because the header counts the colour rows and the mask rows
        // together.
        PutBitmapHeader(body, size, size * 2, image.bitsPerPixel, 0, sizeBytes, 0);
        // Reads 16 or 256 entries whatever the vector's size, so the palette must be full.
        PutPalette(body, image.palette.data(), std::size_t{1} << image.bitsPerPixel);
        for (int y = size - 1; y >= 0; --y) {
            Bytes row(xorStride, 0);
            for (int x = 0; x < size; ++x) {
                const std::size_t i = static_cast<std::size_t>(y * size + x);
                // Transparent pixels get index 0, which has to be black in the palette: the colour
                // is XORed onto the screen where the mask keeps it, and black leaves it unchanged.
                const std::uint8_t index = image.transparent[i] ? 0 : image.indices[i];
                if (image.bitsPerPixel == 8) {
                    row[static_cast<std::size_t>(x)] = index;
                } else {
                    // The left pixel of a pair takes the high half of the byte. An index above 15
                    // would spill into its neighbour.
                    row[static_cast<std::size_t>(x / 2)] |= static_cast<std::uint8_t>(x % 2 == 0 ? index << 4 : index);
                }
            }
            body.insert(body.end(), row.begin(), row.end());
        }
        for (int y = size - 1; y >= 0; --y) {
            Bytes row(andStride, 0);
            for (int x = 0; x < size; ++x) {
                if (image.transparent[static_cast<std::size_t>(y * size + x)]) {
                    // The leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1.
                    row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                }
            }
            body.insert(body.end(), row.begin(), row.end());
        }
        bodies.push_back(std::move(body));
    }

    Bytes out;
    Put16(out, 0);
    Put16(out, 1);  // icon
    Put16(out, static_cast<std::uint32_t>(images.size()));
    // The bodies follow a 6-byte header and 16 bytes per entry, so with four images the first
    // starts at 70. They must be appended in directory order for the offsets to hold.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const IconImage& image = images[i];
        out.push_back(static_cast<std::uint8_t>(image.size));
        out.push_back(static_cast<std::uint8_t>(image.size));
        // The count is one byte, so 256 colours are written as 0.
        out.push_back(image.bitsPerPixel == 4 ? 16 : 0);
        out.push_back(0);
        Put16(out, 1);
        Put16(out, static_cast<std::uint32_t>(image.bitsPerPixel));
        Put32(out, static_cast<std::uint32_t>(bodies[i].size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(bodies[i].size());
    }
    for (const Bytes& body : bodies) out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Works row by row, choosing between a move over unchanged pixels, a run and a literal stretch.
// Both frames must hold width * height indices.
Bytes EncodeRle8(const IndexFrame& frame, const IndexFrame* previous, int width, int height) {
    Bytes out;
    const auto at = [&](const IndexFrame& f, int x, int storedRow) {
        return f[static_cast<std::size_t>((height - 1 - storedRow) * width + x)];
    };
    const auto changed = [&](int x, int row) {
        return previous == nullptr || at(frame, x, row) != at(*previous, x, row);
    };
    // The last stored row with a change: after it the frame ends.
    int lastRow = -1;
    // With two equal frames lastRow stays -1, and the output is just the end marker 0, 1.
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            if (changed(x, row)) lastRow = row;
        }
    }
    for (int row = 0; row <= lastRow; ++row) {
        int x = 0;
        int rowEnd = width;
        while (rowEnd > 0 && !changed(rowEnd - 1, row)) --rowEnd;
        while (x < rowEnd) {
            // Skip unchanged pixels with moves; short gaps are cheaper written out.
            int gap = 0;
            while (x + gap < rowEnd && !changed(x + gap, row)) ++gap;
            // A move costs four bytes. Shorter gaps fall through and are written as pixels, which
            // is harmless because their values equal those already shown.
            if (gap >= 4) {
                for (int left = gap; left > 0;) {
                    // The distance is a single byte, so a gap of 300 becomes moves of 255 and 45.
                    const int step = std::min(left, 255);
                    out.insert(out.end(), {0, 2, static_cast<std::uint8_t>(step), 0});
                    left -= step;
                }
                x += gap;
                continue;
            }
            // A run of one value.
            int run = 1;
            while (x + run < rowEnd && run < 255 && at(frame, x + run, row) == at(frame, x, row)) ++run;
            if (run >= 3 || x + run == rowEnd) {
                out.insert(out.end(), {static_cast<std::uint8_t>(run), at(frame, x, row)});
                x += run;
                continue;
            }
            // Literal pixels up to the next run of three or a long gap.
            int literal = 0;
            // Stops early where a run or a move would be cheaper, leaving that stretch to the next
            // pass of the outer loop.
            while (x + literal < rowEnd && literal < 255) {
                const int p = x + literal;
                if (p + 2 < rowEnd && at(frame, p, row) == at(frame, p + 1, row) &&
                    at(frame, p, row) == at(frame, p + 2, row))
                    break;
                if (p + 3 < rowEnd && !changed(p, row) && !changed(p + 1, row) && !changed(p + 2, row) &&
                    !changed(p + 3, row))
                    break;
                ++literal;
            }
            // After a zero byte, the values 0, 1 and 2 mean end of row, end of frame and move, so
            // a literal needs at least three pixels. One or two are written as runs of length 1.
            if (literal < 3) {
                for (int i = 0; i < std::max(literal, 1); ++i) out.insert(out.end(), {1, at(frame, x + i, row)});
                x += std::max(literal, 1);
                continue;
            }
            out.insert(out.end(), {0, static_cast<std::uint8_t>(literal)});
            for (int i = 0; i < literal; ++i) out.push_back(at(frame, x + i, row));
            // Literals are padded to an even length: five pixels take 2 + 5 + 1 bytes.
            if (literal % 2 != 0) out.push_back(0);
            x += literal;
        }
        // An unchanged row below lastRow costs just this marker. The last row needs none, as the
        // end of the frame follows.
        if (row < lastRow) out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}

// Frames must be in playing order, with data from EncodeRle8 for the same width and height.
Bytes WriteAvi(const ClipHeader& header, const std::vector<EncodedFrame>& frames) {
    std::uint32_t largest = 0;
    for (const EncodedFrame& frame : frames) largest = std::max(largest, static_cast<std::uint32_t>(frame.data.size()));
    const auto count = static_cast<std::uint32_t>(frames.size());
    const auto width = static_cast<std::uint32_t>(header.width);
    const auto height = static_cast<std::uint32_t>(header.height);

    Bytes out;
    PutTag(out, "RIFF");
    Put32(out, 0);
    PutTag(out, "AVI ");

    PutTag(out, "LIST");
    const std::size_t hdrlSize = out.size();
    Put32(out, 0);
    PutTag(out, "hdrl");
    PutTag(out, "avih");
    Put32(out, 56);
    Put32(out, header.microsecondsPerFrame);
    // The highest data rate in bytes per second. The denominator must not be zero, and the product
    // is taken in 32 bits.
    Put32(out, largest * header.rateNumerator / header.rateDenominator);
    Put32(out, 0);
    Put32(out, 0x10);  // has an index
    Put32(out, count);
    Put32(out, 0);
    Put32(out, 1);  // one stream
    Put32(out, largest);
    Put32(out, width);
    Put32(out, height);
    for (int i = 0; i < 4; ++i) Put32(out, 0);

    PutTag(out, "LIST");
    const std::size_t strlSize = out.size();
    Put32(out, 0);
    PutTag(out, "strl");
    PutTag(out, "strh");
    Put32(out, 56);
    PutTag(out, "vids");
    PutTag(out, "mrle");
    Put32(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, 0);
    Put32(out, header.rateDenominator);  // scale
    Put32(out, header.rateNumerator);    // rate
    Put32(out, 0);
    Put32(out, count);
    Put32(out, largest);
    Put32(out, 0xFFFFFFFF);  // default quality
    Put32(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, width);
    Put16(out, height);
    PutTag(out, "strf");
    Put32(out, 40 + 256 * 4);
    PutBitmapHeader(out, header.width, header.height, 8, 1, largest, 256);
    PutPalette(out, header.palette.data(), header.palette.size());
    // A list's size leaves out its own four bytes but includes the tag after them. Both header
    // lists end at this point, so they are patched together.
    Patch32(out, strlSize, static_cast<std::uint32_t>(out.size() - strlSize - 4));
    Patch32(out, hdrlSize, static_cast<std::uint32_t>(out.size() - hdrlSize - 4));

    PutTag(out, "LIST");
    const std::size_t moviSize = out.size();
    Put32(out, 0);
    const std::size_t moviTag = out.size();
    PutTag(out, "movi");
    std::vector<std::uint32_t> offsets;
    for (const EncodedFrame& frame : frames) {
        // Index offsets count from the "movi" tag, so the first frame is at 4.
        offsets.push_back(static_cast<std::uint32_t>(out.size() - moviTag));
        PutTag(out, "00dc");
        Put32(out, static_cast<std::uint32_t>(frame.data.size()));
        out.insert(out.end(), frame.data.begin(), frame.data.end());
        // Chunks start at even positions. The padding byte is not part of the size written above,
        // but the next offset includes it.
        if (frame.data.size() % 2 != 0) out.push_back(0);
    }
    Patch32(out, moviSize, static_cast<std::uint32_t>(out.size() - moviSize - 4));

    PutTag(out, "idx1");
    Put32(out, 16 * count);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        PutTag(out, "00dc");
        Put32(out, frames[i].keyFrame ? 0x10 : 0);
        Put32(out, offsets[i]);
        Put32(out, static_cast<std::uint32_t>(frames[i].data.size()));
    }
    // The outer size excludes the "RIFF" tag and the size field, and can be set only when the
    // index is in place.
    Patch32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
    return out;
}

}  // namespace resgen
