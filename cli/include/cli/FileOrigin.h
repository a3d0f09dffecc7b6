// Where a partial file came from, kept in its extended attributes (user.xdg.origin.url,
// the freedesktop convention, and corvan's own user.corvan.*), so that a later resume can
// ask the server whether it still has the same file, and fetch only the ranges a split
// download did not finish.
#pragma once

#include <optional>
#include <string>

#include "cli/ByteSpans.h"
#include "tolvarn2/platform/WinTypes.h"

using namespace tolvarn2;

namespace cli {

struct FileOrigin {
    std::string url;  // without credentials
    std::string etag;
    std::string lastModified;
    std::optional<ULONGLONG> length;  // of the whole remote file, where the answer told it
};

// None when no origin URL is recorded, or the file system keeps no user attributes.
std::optional<FileOrigin> ReadFileOrigin(const std::string& path);
// Does nothing where the file system keeps no user attributes; an empty field removes its
// attribute, so that no validator of an older answer stays behind.
void WriteFileOrigin(const std::string& path, const FileOrigin& origin);

// What a split download has on disk (user.corvan.ranges); none when nothing is recorded. A
// value that is no record reads as a record of nothing, so that no byte of the file is trusted.
std::optional<SplitRecord> ReadSplitRecord(const std::string& path);
// False where the file system keeps no user attributes.
bool WriteSplitRecord(const std::string& path, const SplitRecord& record);
void RemoveSplitRecord(const std::string& path);

// The If-Range value that proves a resume continues the same file: a strong ETag, else the
// Last-Modified date (a weak ETag never qualifies, RFC 9110 13.1.5); empty when neither.
std::string IfRangeValue(const FileOrigin& origin);

// Whether an answer shows the file that known describes: each validator known has is in the
// answer with the same value (an answer without it proves nothing), and the lengths agree
// where both are known. The URL is not compared.
bool SameRemoteFile(const FileOrigin& known, const FileOrigin& answer);

}  // namespace cli
