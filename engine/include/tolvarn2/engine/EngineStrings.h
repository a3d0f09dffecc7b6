// The engine's numbered texts; its hosts report and show some of them themselves.
#pragma once

#include "tolvarn2/platform/WinTypes.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

namespace engine {

inline constexpr UINT IDS_GETTING_FILE_INFO = 108;
inline constexpr UINT IDS_DOWNLOAD_ERROR = 110;
inline constexpr UINT IDS_CONNECT_ERROR = 111;
inline constexpr UINT IDS_RESPONSE_ERROR = 112;
inline constexpr UINT IDS_HTTP_STATUS_ERROR = 113;
inline constexpr UINT IDS_TRANSFER_ERROR = 114;
inline constexpr UINT IDS_RETRIEVING_FILE = 116;
inline constexpr UINT IDS_FILE_OPEN_ERROR = 131;
inline constexpr UINT IDS_ABORTING = 132;
inline constexpr UINT IDS_FILE_SEEK_ERROR = 133;
inline constexpr UINT IDS_RESUME_BEYOND_END = 134;
inline constexpr UINT IDS_SHORTER_THAN_OFFSET = 135;
// A status text, %1 the folder.
inline constexpr UINT IDS_WRITING_IN_PLACE = 136;

// Registers the table once per process; every engine object calls it.
void RegisterEngineStrings();

}  // namespace engine

}  // namespace tolvarn2
#pragma GCC visibility pop
