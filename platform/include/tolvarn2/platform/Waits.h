// Waits on a thread or an event handle.
#pragma once

#include "tolvarn2/platform/WinTypes.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Waits for a thread handle (m_hThread of a CWinThread) or an event handle, in real
// time: it waits for another thread's progress, not for a span of clock time.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

}  // namespace tolvarn2
#pragma GCC visibility pop
