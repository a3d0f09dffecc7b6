#include "FileOrigin.h"

#include <sys/xattr.h>

#include <vector>

namespace cli {
namespace {

constexpr const char* kUrlAttribute = "user.xdg.origin.url";
constexpr const char* kEtagAttribute = "user.corvan.etag";
constexpr const char* kLastModifiedAttribute = "user.corvan.last-modified";

std::string ReadAttribute(const std::string& path, const char* name) {
    const ssize_t size = getxattr(path.c_str(), name, nullptr, 0);
    if (size <= 0) return {};
    std::vector<char> value(static_cast<std::size_t>(size));
    const ssize_t read = getxattr(path.c_str(), name, value.data(), value.size());
    if (read <= 0) return {};
    return std::string(value.data(), static_cast<std::size_t>(read));
}

void WriteAttribute(const std::string& path, const char* name, const std::string& value) {
    if (value.empty()) {
        removexattr(path.c_str(), name);
    } else {
        setxattr(path.c_str(), name, value.data(), value.size(), 0);
    }
}

}  // namespace

std::optional<FileOrigin> ReadFileOrigin(const std::string& path) {
    FileOrigin origin{ReadAttribute(path, kUrlAttribute), ReadAttribute(path, kEtagAttribute),
        ReadAttribute(path, kLastModifiedAttribute)};
    if (origin.url.empty()) return std::nullopt;
    return origin;
}

void WriteFileOrigin(const std::string& path, const FileOrigin& origin) {
    WriteAttribute(path, kUrlAttribute, origin.url);
    WriteAttribute(path, kEtagAttribute, origin.etag);
    WriteAttribute(path, kLastModifiedAttribute, origin.lastModified);
}

std::string IfRangeValue(const FileOrigin& origin) {
    if (!origin.etag.empty() && origin.etag.rfind("W/", 0) != 0) return origin.etag;
    return origin.lastModified;
}

}  // namespace cli
