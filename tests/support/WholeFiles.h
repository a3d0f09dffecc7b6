// Whole files as strings, for the checks of what the code under test leaves on disk.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>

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

// The value of an extended attribute of the file; empty when it has none.
inline std::string Attribute(const std::string& path, const char* name) {
    char value[4096];
    const ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
    return size > 0 ? std::string(value, static_cast<std::size_t>(size)) : std::string();
}
