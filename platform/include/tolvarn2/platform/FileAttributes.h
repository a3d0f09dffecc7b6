// File attributes and operations by path.
#pragma once

#include "tolvarn2/platform/WinTypes.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

DWORD GetFileAttributesA(LPCSTR path);
BOOL DeleteFileA(LPCSTR path);
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
// Renames within one file system; with MOVEFILE_REPLACE_EXISTING an existing target is
// replaced in one step (rename(2)), otherwise it makes the call fail.
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);

}  // namespace tolvarn2
#pragma GCC visibility pop
