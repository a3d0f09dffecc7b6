#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace peers {

// The deterministic content of the test files: every byte depends on its offset, with no
// short period, so a shifted, repeated or missing block never compares equal.
std::string PatternBytes(std::uint64_t offset, std::size_t count);
// The same bytes written into out.
void FillPattern(std::uint64_t offset, std::span<char> out);

}  // namespace peers
