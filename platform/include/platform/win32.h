// Fixed-width Windows-style types and the kernel facilities the code above uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = unsigned int;
using BOOL = int;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DWORD_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using LRESULT = std::intptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using LPSTR = char*;
using LPCSTR = const char*;
using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using HANDLE = void*;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Codes of our own; errno values are used as they are. Bit 29 marks a code defined by
// an application, so none of ours can be mistaken for an errno value (122 is EDQUOT).
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_HANDLE = 0x20000006;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 0x20000008;
inline constexpr DWORD ERROR_INVALID_DATA = 0x2000000D;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 0x20000032;
inline constexpr DWORD ERROR_INVALID_PASSWORD = 0x20000056;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 0x20000057;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 0x2000007A;
// A file that another open with shareDenyWrite holds.
inline constexpr DWORD ERROR_SHARING_VIOLATION = 0x20000020;
// Paths that name something other than a file, which a download cannot write.
inline constexpr DWORD ERROR_DIRECTORY = 0x2000010B;
inline constexpr DWORD ERROR_PATH_IS_PIPE = 0x20000200;
inline constexpr DWORD ERROR_PATH_IS_DEVICE = 0x20000201;
inline constexpr DWORD ERROR_PATH_IS_SOCKET = 0x20000202;
// The file of trusted authorities (SSL_CERT_FILE) is missing or holds no PEM certificates.
inline constexpr DWORD ERROR_TRUST_FILE_UNREADABLE = 0x20000203;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// Thread-local, as each thread reads the code of its own last failed call.
DWORD GetLastError();
void SetLastError(DWORD code);

// Milliseconds of a monotonic clock.
ULONGLONG GetTickCount64();
// UTC wall-clock time; FILETIME counts 100 ns units since 1601-01-01.
void GetSystemTime(SYSTEMTIME* time);
BOOL SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* fileTime);
void Sleep(DWORD milliseconds);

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

// Waits for a thread handle (m_hThread of a CWinThread) or an event handle, in real
// time: it waits for another thread's progress, not for a span of clock time.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

namespace platform {

// The text for an error code: our own texts for the HTTP layer's codes and the
// few non-errno codes above, then the C library's text for errno values, else empty.
std::string ErrorMessageText(DWORD code);

// A manual-reset event that a wait can be cut short by.
class Event {
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // Waits up to the given milliseconds (through the clock); true when the event is set.
    bool Wait(DWORD milliseconds);
    // Waits in real time, whatever clock is installed; what a clock's WaitFor blocks on.
    bool WaitRealTime(DWORD milliseconds);
    HANDLE Handle();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Where time comes from. Tests install their own so they never sleep for arithmetic.
class Clock {
public:
    virtual ~Clock() = default;
    virtual ULONGLONG MonotonicMilliseconds() = 0;
    // 100 ns units since 1601-01-01 UTC.
    virtual ULONGLONG UtcFileTime() = 0;
    // Blocks up to the given milliseconds or until the event (may be null) is set;
    // true when the event was set.
    virtual bool WaitFor(Event* event, DWORD milliseconds) = 0;
};

Clock& SystemClock();
// Installs a clock for the whole process; null restores the system clock.
void SetClock(Clock* clock);
Clock& CurrentClock();

}  // namespace platform
