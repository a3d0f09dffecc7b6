// The kernel facilities on POSIX: last error, time through the installed clock, file
// attributes, deletion, events and waits.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "ModeAttributes.h"
#include "tolvarn2/platform/Clock.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/Event.h"
#include "tolvarn2/platform/FileAttributes.h"
#include "tolvarn2/platform/Waits.h"
#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

namespace {

// The functions here write it on failure and leave it alone on success, so it is meaningful only
// after a call that reported a failure.
thread_local DWORD t_lastError = ERROR_SUCCESS;

namespace chrono = std::chrono;

// FILETIME counts 100 ns units from this day, in UTC.
constexpr chrono::sys_days kFileTimeEpoch = chrono::sys_days{chrono::year{1601} / chrono::January / 1};
constexpr ULONGLONG kUnitsPerMillisecond = 10'000ULL;
constexpr ULONGLONG kMillisecondsPerDay = 86'400'000ULL;
// The last year a FILETIME's 63 bits of 100 ns units can hold.
constexpr int kLastYear = 30827;

}  // namespace

DWORD GetLastError() { return t_lastError; }

// Clears the detail too, so that words about an earlier failure are not attached to the new code.
// A caller with a detail must therefore set the code first.
void SetLastError(DWORD code) {
    t_lastError = code;
    platform::SetLastErrorDetail({});
}

ULONGLONG GetTickCount64() { return platform::CurrentClock().MonotonicMilliseconds(); }

// Splits the clock's count into a date and a time of day, dropping what is below a millisecond.
// For example, 90,061,001 ms is one day with 3,661,001 ms left over: 2 January 1601, 01:01:01.001.
void GetSystemTime(SYSTEMTIME* time) {
    if (time == nullptr) return;
    const ULONGLONG milliseconds = platform::CurrentClock().UtcFileTime() / kUnitsPerMillisecond;
    const auto days = chrono::days{static_cast<int>(milliseconds / kMillisecondsPerDay)};
    const chrono::sys_days date = kFileTimeEpoch + days;
    const chrono::year_month_day ymd{date};
    ULONGLONG rest = milliseconds % kMillisecondsPerDay;
    time->wYear = static_cast<WORD>(static_cast<int>(ymd.year()));
    time->wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
    time->wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
    // Both encodings count from Sunday as 0.
    time->wDayOfWeek = static_cast<WORD>(chrono::weekday{date}.c_encoding());
    time->wMilliseconds = static_cast<WORD>(rest % 1000);
    rest /= 1000;
    time->wSecond = static_cast<WORD>(rest % 60);
    rest /= 60;
    time->wMinute = static_cast<WORD>(rest % 60);
    time->wHour = static_cast<WORD>(rest / 60);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* fileTime) {
    if (time == nullptr || fileTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // May hold an impossible date such as 30 February; ok() has to reject it before the conversion
    // to sys_days below.
    const chrono::year_month_day ymd{chrono::year{time->wYear}, chrono::month{time->wMonth}, chrono::day{time->wDay}};
    // The day of the week is not checked, as it is derived from the date anyway.
    if (!ymd.ok() || time->wYear < 1601 || time->wYear > kLastYear || time->wHour > 23 || time->wMinute > 59 ||
        time->wSecond > 59 || time->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Not negative, as years before 1601 were refused above, so the cast to unsigned cannot wrap.
    const auto days = static_cast<ULONGLONG>((chrono::sys_days{ymd} - kFileTimeEpoch).count());
    const ULONGLONG milliseconds = days * kMillisecondsPerDay +
                                   ((ULONGLONG{time->wHour} * 60 + time->wMinute) * 60 + time->wSecond) * 1000 +
                                   time->wMilliseconds;
    const ULONGLONG units = milliseconds * kUnitsPerMillisecond;
    fileTime->dwLowDateTime = static_cast<DWORD>(units & 0xFFFFFFFFULL);
    fileTime->dwHighDateTime = static_cast<DWORD>(units >> 32);
    return TRUE;
}

// Goes through the installed clock, which decides how the time passes; no event is given to wait
// for.
void Sleep(DWORD milliseconds) { platform::CurrentClock().WaitFor(nullptr, milliseconds); }

// Follows symbolic links, so the attributes are those of the target. Errno values serve directly
// as last error codes, and ErrorMessageText has texts for them.
DWORD GetFileAttributesA(LPCSTR path) {
    struct stat status {};
    if (path == nullptr || stat(path, &status) != 0) {
        SetLastError(path == nullptr ? static_cast<DWORD>(EINVAL) : static_cast<DWORD>(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    return platform::AttributesOf(status.st_mode);
}

// Removes a symbolic link itself, not its target.
BOOL DeleteFileA(LPCSTR path) {
    if (path == nullptr || unlink(path) != 0) {
        SetLastError(path == nullptr ? static_cast<DWORD>(EINVAL) : static_cast<DWORD>(errno));
        return FALSE;
    }
    return TRUE;
}

// Only MOVEFILE_REPLACE_EXISTING is looked at; other flags have no effect. A move to another file
// system fails with EXDEV, as rename does not copy.
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
    if (from == nullptr || to == nullptr) {
        SetLastError(static_cast<DWORD>(EINVAL));
        return FALSE;
    }
    const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    // rename replaces an existing file without asking, so the refusal has to come from this check.
    if (!replace && access(to, F_OK) == 0) {
        SetLastError(static_cast<DWORD>(EEXIST));
        return FALSE;
    }
    if (rename(from, to) != 0) {
        SetLastError(static_cast<DWORD>(errno));
        return FALSE;
    }
    return TRUE;
}

// The handle must come from Event::Handle and its event must still exist, since the cast checks
// nothing. The wait runs in real time, whatever clock is installed.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    if (handle == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return static_cast<platform::Event*>(handle)->WaitRealTime(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

namespace platform {

struct Event::State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    // Guarded by the mutex. Waiting does not clear it: it stays true, and lets every waiter
    // through, until Reset.
    bool set = false;
};

Event::Event() : m_state(std::make_unique<State>()) {}

Event::~Event() = default;

void Event::Set() {
    // Notified under the lock: a waiter that returns may destroy the event at once, so
    // the setter must be done with it before the waiter can get the lock back.
    std::lock_guard lock(m_state->mutex);
    m_state->set = true;
    m_state->changed.notify_all();
}

// A waiter that was notified but has not yet got the lock back sees false here and goes on
// waiting.
void Event::Reset() {
    std::lock_guard lock(m_state->mutex);
    m_state->set = false;
}

bool Event::IsSet() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->set;
}

// Leaves the wait to the installed clock, while WaitRealTime blocks on the condition variable
// itself.
bool Event::Wait(DWORD milliseconds) { return CurrentClock().WaitFor(this, milliseconds); }

bool Event::WaitRealTime(DWORD milliseconds) {
    std::unique_lock lock(m_state->mutex);
    // Tested before sleeping and after each wake-up, so an event already set returns at once, a
    // spurious wake-up does not end the wait, and a timeout of 0 just polls.
    const auto isSet = [this] { return m_state->set; };
    // Handled apart, because wait_for would take INFINITE as a finite number of milliseconds.
    if (milliseconds == INFINITE) {
        m_state->changed.wait(lock, isSet);
        return true;
    }
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), isSet);
}

// The handle is the event's own address: it needs no closing and is valid only as long as the
// event.
HANDLE Event::Handle() { return this; }

}  // namespace platform

}  // namespace tolvarn2
