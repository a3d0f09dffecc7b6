/*
 * Generates test data in which each byte depends only on its position. Any range can be made or
 * checked without the bytes before it, and pieces fetched separately join up to the same content.
 */
#include "peers/PatternBytes.h"

namespace peers {
namespace {

// splitmix64: every 8-byte block of the pattern is a well-mixed function of its index.
std::uint64_t Mix(std::uint64_t block) {
    std::uint64_t z = block * 0x9E3779B97F4A7C15ULL + 0x243F6A8885A308D3ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace

void FillPattern(std::uint64_t offset, std::span<char> out) {
    std::size_t i = 0;
    while (i < out.size()) {
        const std::uint64_t position = offset + i;
        const std::uint64_t word = Mix(position >> 3);
        // Offset 13 starts in block 1 at byte 5 and takes three bytes; the next round starts at
        // 16, block 2, byte 0. Shifting puts the low byte first on any host.
        for (unsigned byte = static_cast<unsigned>(position & 7U); byte < 8 && i < out.size(); ++byte, ++i) {
            out[i] = static_cast<char>(static_cast<unsigned char>(word >> (byte * 8U)));
        }
    }
}

std::string PatternBytes(std::uint64_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    FillPattern(offset, bytes);
    return bytes;
}

}  // namespace peers
