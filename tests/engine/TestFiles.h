// Reading and writing whole files in tests.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>

// Reads, replaces and probes files by path. A file that cannot be opened reads as an empty string,
// so only PathExists tells a missing file from an empty one.
inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteWholeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline bool PathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}
