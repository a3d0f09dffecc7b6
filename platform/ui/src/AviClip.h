// Decoding a silent RIFF AVI clip with one 8-bit video stream, uncompressed or
// run-length compressed, into whole frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

namespace platform::ui {

struct AviClip {
    int width = 0;
    int height = 0;
    DWORD microsecondsPerFrame = 0;
    // Each frame top row first, one 0xAARRGGBB value a pixel, alpha always 0xFF.
    std::vector<std::vector<std::uint32_t>> frames;
};

// Frame sizes and counts beyond these are refused rather than decoded.
inline constexpr int kMaxClipSide = 4096;
inline constexpr std::size_t kMaxClipPixels = std::size_t{64} << 20;  // over all frames

// False, leaving clip empty, for anything else: another container, a sound stream, a
// depth or compression it does not play, sizes or offsets past the data, a run past
// the frame's edge.
bool DecodeAvi(std::span<const BYTE> file, AviClip& clip);

// Applies one run-length compressed frame (bottom row first, as stored) to the palette
// indices of the frame before it; false when the data runs past the frame or ends early.
bool ApplyRle8(std::span<const BYTE> data, int width, int height, std::vector<BYTE>& indices);

}  // namespace platform::ui

}  // namespace tolvarn2
