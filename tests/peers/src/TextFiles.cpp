/*
 * Reads and writes whole files in binary mode and cuts text into lines, mostly for logs and
 * configs.
 */
#include "TextFiles.h"

#include <fstream>
#include <sstream>

namespace peers {

std::optional<std::string> ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    // An empty file gives an empty string, distinct from the nullopt of one that cannot be opened.
    return content.str();
}

bool WriteTextFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing first flushes the buffer, so a failed late write still shows in the stream state.
    out.close();
    return static_cast<bool>(out);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty last line.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string LogTail(const std::string& path, std::size_t lines) {
    const auto all = SplitLines(ReadTextFile(path).value_or(""));
    std::string tail;
    // With 25 lines and a limit of 20 this starts at index 5; shorter logs start at 0.
    for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) {
        tail += all[i] + "\n";
    }
    return tail;
}

}  // namespace peers
