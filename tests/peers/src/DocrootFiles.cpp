/*
 * Creates test files below a docroot, either from a generated pattern or from given content, and
 * returns an empty path if writing fails.
 */
#include "DocrootFiles.h"

#include "TextFiles.h"
#include "peers/PatternBytes.h"

#include <filesystem>
#include <fstream>

namespace peers {
namespace {

// An error here is left to the caller's write, which then fails. relPath must not be absolute, or
// it would replace the docroot.
std::filesystem::path Prepare(const std::string& docroot, std::string_view relPath) {
    const std::filesystem::path path = std::filesystem::path(docroot) / relPath;
    std::error_code failed;
    std::filesystem::create_directories(path.parent_path(), failed);
    return path;
}

}  // namespace

std::string PutPatternFile(const std::string& docroot, std::string_view relPath, std::uint64_t size) {
    const std::filesystem::path path = Prepare(docroot, relPath);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string chunk(std::size_t{1} << 20, '\0');
    // For 1.5 MiB this writes 1 MiB at offset 0, then shrinks the chunk to 0.5 MiB and ends. A
    // size of 0 leaves an empty file.
    for (std::uint64_t offset = 0; out && offset < size; offset += chunk.size()) {
        const std::uint64_t left = size - offset;
        chunk.resize(left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size());
        FillPattern(offset, chunk);
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    // Closing first lets a failed flush count in the check.
    out.close();
    return out ? path.string() : std::string();
}

std::string PutContentFile(const std::string& docroot, std::string_view relPath, const std::string& content) {
    const std::filesystem::path path = Prepare(docroot, relPath);
    return WriteTextFile(path.string(), content) ? path.string() : std::string();
}

}  // namespace peers
