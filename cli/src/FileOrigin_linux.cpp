/*
 * Keeps a file's source (URL, entity tag, date, length) and its record of split ranges in extended
 * attributes of the file itself, and reads both back. An origin counts as present only if its URL
 * is non-empty; the other fields may be missing. IfRangeValue and SameRemoteFile touch no file:
 * one picks the validator for a range request, the other compares a stored origin with a new
 * answer. A failed write is reported for a split record, but not for an origin.
 */
#include "cli/FileOrigin.h"
#include "tolvarn2/platform/WinTypes.h"

#include <sys/xattr.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

using namespace tolvarn2;

namespace cli {
namespace {

constexpr const char* kUrlAttribute = "user.xdg.origin.url";
constexpr const char* kEtagAttribute = "user.corvan.etag";
constexpr const char* kLastModifiedAttribute = "user.corvan.last-modified";
constexpr const char* kLengthAttribute = "user.corvan.length";
constexpr const char* kRangesAttribute = "user.corvan.ranges";

std::string ReadAttribute(const std::string& path, const char* name) {
    // The first call only asks for the size. If the value grows before the second call, that call
    // fails and the result is empty, as for a missing attribute.
    const ssize_t size = getxattr(path.c_str(), name, nullptr, 0);
    if (size <= 0) return {};
    std::vector<char> value(static_cast<std::size_t>(size));
    const ssize_t read = getxattr(path.c_str(), name, value.data(), value.size());
    if (read <= 0) return {};
    return std::string(value.data(), static_cast<std::size_t>(read));
}

void WriteAttribute(const std::string& path, const char* name, const std::string& value) {
    // An empty value removes the attribute, so that no tag or date of an earlier origin stays
    // beside the new URL.
    if (value.empty()) {
        removexattr(path.c_str(), name);
    } else {
        setxattr(path.c_str(), name, value.data(), value.size(), 0);
    }
}

std::optional<ULONGLONG> ParseLength(const std::string& text) {
    ULONGLONG value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12x" stops at the x and is refused.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<FileOrigin> ReadFileOrigin(const std::string& path) {
    FileOrigin origin{ReadAttribute(path, kUrlAttribute), ReadAttribute(path, kEtagAttribute),
        ReadAttribute(path, kLastModifiedAttribute), ParseLength(ReadAttribute(path, kLengthAttribute))};
    if (origin.url.empty()) return std::nullopt;
    return origin;
}

void WriteFileOrigin(const std::string& path, const FileOrigin& origin) {
    WriteAttribute(path, kUrlAttribute, origin.url);
    WriteAttribute(path, kEtagAttribute, origin.etag);
    WriteAttribute(path, kLastModifiedAttribute, origin.lastModified);
    WriteAttribute(path, kLengthAttribute, origin.length ? std::to_string(*origin.length) : std::string());
}

std::optional<SplitRecord> ReadSplitRecord(const std::string& path) {
    if (getxattr(path.c_str(), kRangesAttribute, nullptr, 0) < 0) return std::nullopt;
    // An attribute that exists but cannot be parsed gives an empty record, so callers can still
    // tell it from a file without one.
    return ParseSplitRecord(ReadAttribute(path, kRangesAttribute)).value_or(SplitRecord{});
}

bool WriteSplitRecord(const std::string& path, const SplitRecord& record) {
    const std::string value = FormatSplitRecord(record);
    return setxattr(path.c_str(), kRangesAttribute, value.data(), value.size(), 0) == 0;
}

void RemoveSplitRecord(const std::string& path) { removexattr(path.c_str(), kRangesAttribute); }

std::string IfRangeValue(const FileOrigin& origin) {
    // A weak tag (W/"abc") is not allowed in If-Range, so the date stands in, which may be empty
    // too.
    if (!origin.etag.empty() && origin.etag.rfind("W/", 0) != 0) return origin.etag;
    return origin.lastModified;
}

bool SameRemoteFile(const FileOrigin& known, const FileOrigin& answer) {
    // A known tag that the answer lacks counts as a change; lengths are compared only if both
    // sides have one.
    if (!known.etag.empty() && known.etag != answer.etag) return false;
    if (!known.lastModified.empty() && known.lastModified != answer.lastModified) return false;
    return !known.length || !answer.length || *known.length == *answer.length;
}

}  // namespace cli
