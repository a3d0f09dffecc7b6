// The progress texts' numbered strings.
#pragma once

#include "tolvarn2/platform/WinTypes.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

namespace progress {

inline constexpr UINT IDS_FILE_FROM = 102;
inline constexpr UINT IDS_CONNECTED_TO = 103;
inline constexpr UINT IDS_RESOLVING_NAME = 104;
inline constexpr UINT IDS_RESOLVED_NAME = 105;
inline constexpr UINT IDS_CONNECTING_TO = 106;
inline constexpr UINT IDS_REDIRECTING_TO = 107;
inline constexpr UINT IDS_PERCENT_COMPLETED = 115;
inline constexpr UINT IDS_SIZE_OF_TOTAL = 117;
inline constexpr UINT IDS_SECONDS = 118;
inline constexpr UINT IDS_MINUTES = 119;
inline constexpr UINT IDS_MINUTES_SECONDS = 120;
inline constexpr UINT IDS_BYTES = 121;
inline constexpr UINT IDS_KILOBYTES = 123;
inline constexpr UINT IDS_MEGABYTES = 125;
inline constexpr UINT IDS_TIME_LEFT = 127;
inline constexpr UINT IDS_BYTES_PER_SEC = 128;
inline constexpr UINT IDS_KB_PER_SEC = 129;
inline constexpr UINT IDS_OVERWRITE_QUESTION = 130;

// Registers the table once per process; every text function below calls it too.
void RegisterProgressStrings();

}  // namespace progress

}  // namespace tolvarn2
#pragma GCC visibility pop
