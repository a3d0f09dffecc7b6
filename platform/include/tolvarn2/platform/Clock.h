// Time: Windows-style clocks on a replaceable source of time.
#pragma once

#include "tolvarn2/platform/WinTypes.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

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

// Milliseconds of a monotonic clock.
ULONGLONG GetTickCount64();
// UTC wall-clock time; FILETIME counts 100 ns units since 1601-01-01.
void GetSystemTime(SYSTEMTIME* time);
BOOL SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* fileTime);
void Sleep(DWORD milliseconds);

namespace platform {

class Event;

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

}  // namespace tolvarn2
#pragma GCC visibility pop
