#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace peers {

// Writes size bytes of PatternBytes(0, size) to docroot/relPath, creating folders on the way;
// the file's path, or empty on failure.
std::string PutPatternFile(const std::string& docroot, std::string_view relPath, std::uint64_t size);
// The same with the given content.
std::string PutContentFile(const std::string& docroot, std::string_view relPath, const std::string& content);

}  // namespace peers
