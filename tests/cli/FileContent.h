// Whole files in and out, for the checks of what corvan leaves on disk.
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace clitest {

inline std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

}  // namespace clitest
