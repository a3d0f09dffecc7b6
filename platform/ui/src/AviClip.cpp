// RIFF AVI parsing and 8-bit run-length decoding, with every size checked against the data.
#include "AviClip.h"

#include <algorithm>
#include <cstring>
#include <iosfwd>
#include <optional>
#include <string_view>
#include <utility>

namespace tolvarn2 {

namespace platform::ui {

namespace {

constexpr DWORD kBiRgb = 0;
constexpr DWORD kBiRle8 = 1;

class Reader {
public:
    explicit Reader(std::span<const BYTE> data) : m_data(data) {}
    std::size_t Size() const { return m_data.size(); }
    bool Has(std::size_t offset, std::size_t count) const {
        return offset <= m_data.size() && count <= m_data.size() - offset;
    }
    DWORD Dword(std::size_t offset) const {
        return static_cast<DWORD>(m_data[offset]) | (static_cast<DWORD>(m_data[offset + 1]) << 8) |
               (static_cast<DWORD>(m_data[offset + 2]) << 16) | (static_cast<DWORD>(m_data[offset + 3]) << 24);
    }
    WORD Word(std::size_t offset) const { return static_cast<WORD>(m_data[offset] | (m_data[offset + 1] << 8)); }
    bool Tag(std::size_t offset, std::string_view tag) const {
        return Has(offset, 4) && std::memcmp(m_data.data() + offset, tag.data(), 4) == 0;
    }
    std::span<const BYTE> Bytes(std::size_t offset, std::size_t count) const { return m_data.subspan(offset, count); }

private:
    std::span<const BYTE> m_data;
};

// A chunk: its tag at offset, its data after the 8-byte header.
struct Chunk {
    std::size_t offset;
    std::size_t dataOffset;
    std::size_t size;
};

// The chunks in [begin, end), each padded to an even size; nullopt when one overruns.
std::optional<std::vector<Chunk>> Chunks(const Reader& in, std::size_t begin, std::size_t end) {
    std::vector<Chunk> chunks;
    std::size_t at = begin;
    while (end - at >= 8) {
        const std::size_t size = in.Dword(at + 4);
        if (size > end - at - 8) return std::nullopt;
        chunks.push_back({at, at + 8, size});
        at += 8 + size + (size & 1);
        if (at > end) at = end;  // a last chunk may lack its pad byte
    }
    return chunks;
}

const Chunk* FindChunk(const Reader& in, const std::vector<Chunk>& chunks, std::string_view tag) {
    for (const Chunk& chunk : chunks) {
        if (in.Tag(chunk.offset, tag)) return &chunk;
    }
    return nullptr;
}

// The LIST of that type among the chunks: its contents after the list type.
const Chunk* FindList(const Reader& in, const std::vector<Chunk>& chunks, std::string_view type) {
    for (const Chunk& chunk : chunks) {
        if (in.Tag(chunk.offset, "LIST") && chunk.size >= 4 && in.Tag(chunk.dataOffset, type)) return &chunk;
    }
    return nullptr;
}

bool IsVideoChunk(const Reader& in, std::size_t offset) {
    // "00dc" (compressed) or "00db" (uncompressed) of stream 0.
    return in.Tag(offset, "00dc") || in.Tag(offset, "00db");
}

struct FrameChunk {
    std::size_t dataOffset;
    std::size_t size;
};

// From the index when there is one: its offsets count from the "movi" tag, or in some
// writers from the file's start; both are accepted when they land on a video chunk.
std::optional<std::vector<FrameChunk>> FramesFromIndex(const Reader& in, const Chunk& index, const Chunk& movi) {
    std::vector<FrameChunk> frames;
    const std::size_t moviTag = movi.dataOffset;
    for (std::size_t at = index.dataOffset; index.dataOffset + index.size - at >= 16; at += 16) {
        if (!IsVideoChunk(in, at)) continue;
        const std::size_t offset = in.Dword(at + 8);
        const std::size_t size = in.Dword(at + 12);
        std::size_t chunk = moviTag + offset;
        if (!(in.Has(chunk, 8) && IsVideoChunk(in, chunk))) chunk = offset;
        if (!(in.Has(chunk, 8) && IsVideoChunk(in, chunk))) return std::nullopt;
        if (in.Dword(chunk + 4) != size || !in.Has(chunk + 8, size)) return std::nullopt;
        if (chunk < movi.dataOffset || chunk + 8 + size > movi.dataOffset + movi.size) return std::nullopt;
        frames.push_back({chunk + 8, size});
    }
    return frames;
}

std::optional<std::vector<FrameChunk>> FramesFromMovi(const Reader& in, const Chunk& movi) {
    const auto chunks = Chunks(in, movi.dataOffset + 4, movi.dataOffset + movi.size);
    if (!chunks) return std::nullopt;
    std::vector<FrameChunk> frames;
    for (const Chunk& chunk : *chunks) {
        if (IsVideoChunk(in, chunk.offset)) frames.push_back({chunk.dataOffset, chunk.size});
    }
    return frames;
}

}  // namespace

bool ApplyRle8(std::span<const BYTE> data, int width, int height, std::vector<BYTE>& indices) {
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    std::size_t x = 0;
    std::size_t y = 0;  // rows counted from the bottom, as stored
    std::size_t at = 0;
    const auto put = [&](BYTE value) {
        if (x >= w || y >= h) return false;
        indices[(h - 1 - y) * w + x] = value;
        ++x;
        return true;
    };
    while (at + 2 <= data.size()) {
        const BYTE count = data[at];
        const BYTE value = data[at + 1];
        at += 2;
        if (count > 0) {
            for (int i = 0; i < count; ++i) {
                if (!put(value)) return false;
            }
            continue;
        }
        switch (value) {
            case 0:  // end of line
                x = 0;
                ++y;
                break;
            case 1:  // end of frame
                return true;
            case 2:  // move right and up, leaving the pixels between as they were
                if (at + 2 > data.size()) return false;
                x += data[at];
                y += data[at + 1];
                at += 2;
                if (x > w || y > h) return false;
                break;
            default: {  // that many literal indices, padded to an even count
                const std::size_t literal = value;
                if (literal > data.size() - at) return false;
                for (std::size_t i = 0; i < literal; ++i) {
                    if (!put(data[at + i])) return false;
                }
                at += literal + (literal & 1);
                break;
            }
        }
    }
    // Some writers leave out the end-of-frame mark after the last line.
    return at == data.size() || at + 1 == data.size();
}

bool DecodeAvi(std::span<const BYTE> file, AviClip& clip) {
    clip = AviClip();
    const Reader in(file);
    if (!in.Tag(0, "RIFF") || !in.Tag(8, "AVI ")) return false;
    const std::size_t riffEnd = 8 + std::min<std::size_t>(in.Dword(4), in.Size() - 8);
    const auto top = Chunks(in, 12, riffEnd);
    if (!top) return false;

    const Chunk* hdrl = FindList(in, *top, "hdrl");
    const Chunk* movi = FindList(in, *top, "movi");
    if (hdrl == nullptr || movi == nullptr) return false;
    const auto header = Chunks(in, hdrl->dataOffset + 4, hdrl->dataOffset + hdrl->size);
    if (!header) return false;
    const Chunk* avih = FindChunk(in, *header, "avih");
    if (avih == nullptr || avih->size < 40) return false;
    // One stream, and it must be video: a clip with sound is not played.
    if (in.Dword(avih->dataOffset + 24) != 1) return false;
    std::vector<const Chunk*> streams;
    for (const Chunk& chunk : *header) {
        if (in.Tag(chunk.offset, "LIST") && chunk.size >= 4 && in.Tag(chunk.dataOffset, "strl"))
            streams.push_back(&chunk);
    }
    if (streams.size() != 1) return false;
    const auto streamChunks = Chunks(in, streams[0]->dataOffset + 4, streams[0]->dataOffset + streams[0]->size);
    if (!streamChunks) return false;
    const Chunk* strh = FindChunk(in, *streamChunks, "strh");
    const Chunk* strf = FindChunk(in, *streamChunks, "strf");
    if (strh == nullptr || strh->size < 36 || strf == nullptr || strf->size < 40) return false;
    if (!in.Tag(strh->dataOffset, "vids")) return false;

    const std::size_t bih = strf->dataOffset;
    const DWORD headerSize = in.Dword(bih);
    const auto width = static_cast<std::int32_t>(in.Dword(bih + 4));
    const auto storedHeight = static_cast<std::int32_t>(in.Dword(bih + 8));
    const WORD bitCount = in.Word(bih + 14);
    const DWORD compression = in.Dword(bih + 16);
    DWORD colours = in.Dword(bih + 32);
    if (headerSize < 40 || headerSize > strf->size || bitCount != 8) return false;
    if (compression != kBiRgb && compression != kBiRle8) return false;
    // Bottom-up frames only: a negative height (top-down) is not allowed with compression.
    if (width <= 0 || storedHeight <= 0 || width > kMaxClipSide || storedHeight > kMaxClipSide) return false;
    if (colours == 0) colours = 256;
    if (colours > 256 || (strf->size - headerSize) / 4 < colours) return false;
    std::uint32_t palette[256] = {};
    for (DWORD i = 0; i < colours; ++i) {
        const std::size_t entry = bih + headerSize + 4 * i;
        palette[i] = 0xFF000000u | (static_cast<std::uint32_t>(file[entry + 2]) << 16) |
                     (static_cast<std::uint32_t>(file[entry + 1]) << 8) | file[entry];
    }

    // The stream's rate (scale / rate seconds a frame); the main header's figure otherwise.
    const DWORD scale = in.Dword(strh->dataOffset + 20);
    const DWORD rate = in.Dword(strh->dataOffset + 24);
    DWORD microseconds = in.Dword(avih->dataOffset);
    if (scale != 0 && rate != 0) {
        microseconds = static_cast<DWORD>((std::uint64_t{scale} * 1000000 + rate / 2) / rate);
    }
    if (microseconds == 0) return false;

    std::optional<std::vector<FrameChunk>> frames;
    if (const Chunk* index = FindChunk(in, *top, "idx1"))
        frames = FramesFromIndex(in, *index, *movi);
    else
        frames = FramesFromMovi(in, *movi);
    if (!frames || frames->empty()) return false;

    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(storedHeight);
    if (frames->size() > kMaxClipPixels / (w * h)) return false;
    const std::size_t stride = (w + 3) & ~std::size_t{3};

    AviClip result;
    result.width = width;
    result.height = storedHeight;
    result.microsecondsPerFrame = microseconds;
    // A frame without data repeats the one before; run-length frames change only what they say.
    std::vector<BYTE> indices(w * h, 0);
    for (const FrameChunk& frame : *frames) {
        const auto data = in.Bytes(frame.dataOffset, frame.size);
        if (frame.size != 0) {
            if (compression == kBiRle8) {
                if (!ApplyRle8(data, width, storedHeight, indices)) return false;
            } else {
                if (frame.size < stride * h) return false;
                for (std::size_t row = 0; row < h; ++row) {
                    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>((h - 1 - row) * stride), w,
                        indices.begin() + static_cast<std::ptrdiff_t>(row * w));
                }
            }
        }
        std::vector<std::uint32_t> pixels(w * h);
        std::transform(indices.begin(), indices.end(), pixels.begin(), [&](BYTE i) { return palette[i]; });
        result.frames.push_back(std::move(pixels));
    }
    clip = std::move(result);
    return true;
}

}  // namespace platform::ui

}  // namespace tolvarn2
