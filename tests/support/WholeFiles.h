// Whole files as strings, for the checks of what the code under test leaves on disk.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

// None when the file cannot be opened.
inline std::optional<std::string> ReadFileIfThere(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Empty when the file cannot be opened.
inline std::string ReadWholeFile(const std::string& path) { return ReadFileIfThere(path).value_or(std::string()); }

inline bool WriteWholeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

inline bool PathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}
