#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "WholeFiles.h"
#include "peers/TempDir.h"
#include "tolvarn2/platform/Clock.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/Event.h"
#include "tolvarn2/platform/FileAttributes.h"
#include "tolvarn2/platform/Waits.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/winhttp.h"
#include "winhttp/CurlCall.h"

using namespace tolvarn2;

namespace {

constexpr ULONGLONG kUnitsPerSecond = 10'000'000ULL;
constexpr ULONGLONG kSecondsFrom1601To1970 = 11'644'473'600ULL;

ULONGLONG Units(const FILETIME& time) { return (ULONGLONG{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

SYSTEMTIME Date(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0, WORD ms = 0) {
    SYSTEMTIME time{};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    time.wMilliseconds = ms;
    return time;
}

class FixedClock final : public platform::Clock {
public:
    explicit FixedClock(ULONGLONG fileTime) : m_fileTime(fileTime) {}
    ULONGLONG MonotonicMilliseconds() override { return 123'456; }
    ULONGLONG UtcFileTime() override { return m_fileTime; }
    bool WaitFor(platform::Event* event, DWORD milliseconds) override {
        waits.push_back(milliseconds);
        return event != nullptr && event->IsSet();
    }
    std::vector<DWORD> waits;

private:
    ULONGLONG m_fileTime;
};

class InstalledClock {
public:
    explicit InstalledClock(platform::Clock& clock) { platform::SetClock(&clock); }
    ~InstalledClock() { platform::SetClock(nullptr); }
    InstalledClock(const InstalledClock&) = delete;
    InstalledClock& operator=(const InstalledClock&) = delete;
};

TEST(SystemTime, FileTimeOfNowMatchesTheCLibrary) {
    const std::time_t before = std::time(nullptr);
    SYSTEMTIME now{};
    GetSystemTime(&now);
    const std::time_t after = std::time(nullptr);
    FILETIME fileTime{};
    ASSERT_TRUE(SystemTimeToFileTime(&now, &fileTime));
    const auto seconds = static_cast<std::time_t>(Units(fileTime) / kUnitsPerSecond - kSecondsFrom1601To1970);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
}

TEST(SystemTime, KnownDatesInHundredNanosecondUnits) {
    const struct {
        SYSTEMTIME time;
        ULONGLONG want;
    } cases[] = {
        {Date(1601, 1, 1), 0},
        {Date(1601, 1, 1, 0, 0, 0, 1), 10'000},
        {Date(1970, 1, 1), kSecondsFrom1601To1970 * kUnitsPerSecond},
        {Date(2000, 2, 29, 12, 34, 56, 789), (951'827'696ULL + kSecondsFrom1601To1970) * kUnitsPerSecond + 7'890'000},
        {Date(2038, 1, 19, 3, 14, 8), (2'147'483'648ULL + kSecondsFrom1601To1970) * kUnitsPerSecond},
    };
    for (const auto& c : cases) {
        FILETIME fileTime{};
        ASSERT_TRUE(SystemTimeToFileTime(&c.time, &fileTime)) << c.time.wYear;
        EXPECT_EQ(Units(fileTime), c.want) << c.time.wYear;
    }
}

TEST(SystemTime, InvalidDatesFail) {
    const SYSTEMTIME invalid[] = {
        Date(2001, 2, 29),
        Date(2024, 13, 1),
        Date(2024, 1, 0),
        Date(1600, 12, 31),
        Date(2024, 1, 1, 24),
        Date(2024, 1, 1, 0, 60),
        Date(2024, 1, 1, 0, 0, 60),
        Date(2024, 1, 1, 0, 0, 0, 1000),
    };
    for (const SYSTEMTIME& time : invalid) {
        SetLastError(ERROR_SUCCESS);
        FILETIME fileTime{};
        EXPECT_FALSE(SystemTimeToFileTime(&time, &fileTime)) << time.wYear << '-' << time.wMonth << '-' << time.wDay;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_FALSE(SystemTimeToFileTime(nullptr, nullptr));
}

TEST(SystemTime, ComesFromTheInstalledClock) {
    // 2024-02-29 23:59:59.999 UTC, a Thursday, plus 5000 units below a millisecond.
    const ULONGLONG units = (1'709'251'199ULL + kSecondsFrom1601To1970) * kUnitsPerSecond + 9'995'000;
    FixedClock clock(units);
    const InstalledClock installed(clock);
    SYSTEMTIME time{};
    GetSystemTime(&time);
    EXPECT_EQ(time.wYear, 2024);
    EXPECT_EQ(time.wMonth, 2);
    EXPECT_EQ(time.wDay, 29);
    EXPECT_EQ(time.wDayOfWeek, 4);
    EXPECT_EQ(time.wHour, 23);
    EXPECT_EQ(time.wMinute, 59);
    EXPECT_EQ(time.wSecond, 59);
    EXPECT_EQ(time.wMilliseconds, 999);
    FILETIME back{};
    ASSERT_TRUE(SystemTimeToFileTime(&time, &back));
    EXPECT_EQ(Units(back), units - 5'000);

    EXPECT_EQ(GetTickCount64(), 123'456U);
    Sleep(250);
    EXPECT_EQ(clock.waits, std::vector<DWORD>{250});
}

TEST(LastError, EachThreadHasItsOwn) {
    SetLastError(ERROR_INVALID_DATA);
    DWORD seenByOther = 1;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_INVALID_PARAMETER);
    });
    other.join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}

TEST(FileAttributes, ReportKindAndWritability) {
    const peers::TempDir dir;
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    const std::string file = dir.File("plain.bin");
    const std::string readOnly = dir.File("read-only.bin");
    ASSERT_TRUE(WriteWholeFile(file, "x"));
    ASSERT_TRUE(WriteWholeFile(readOnly, "x"));
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);

    EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesA(readOnly.c_str()), FILE_ATTRIBUTE_READONLY);
    EXPECT_NE(GetFileAttributesA(dir.Path().c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0U);

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetFileAttributesA(dir.File("absent").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
    EXPECT_EQ(GetFileAttributesA((file + "/below").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOTDIR));
}

TEST(DeleteFile, RemovesOnceAndReportsWhy) {
    const peers::TempDir dir;
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    const std::string file = dir.File("doomed.bin");
    ASSERT_TRUE(WriteWholeFile(file, "x"));

    EXPECT_TRUE(DeleteFileA(file.c_str()));
    EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(DeleteFileA(file.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
    EXPECT_FALSE(DeleteFileA(dir.Path().c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EISDIR));
    EXPECT_NE(GetFileAttributesA(dir.Path().c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Waits, EventHandles) {
    platform::Event event;
    EXPECT_EQ(WaitForSingleObject(event.Handle(), 0), WAIT_TIMEOUT);
    event.Set();
    EXPECT_EQ(WaitForSingleObject(event.Handle(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.Handle(), INFINITE), WAIT_OBJECT_0);
    event.Reset();
    EXPECT_FALSE(event.IsSet());

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Waits, SetFromAnotherThreadWakesAnEndlessWait) {
    platform::Event event;
    std::thread setter([&] { event.Set(); });
    EXPECT_EQ(WaitForSingleObject(event.Handle(), INFINITE), WAIT_OBJECT_0);
    setter.join();
}

TEST(Waits, EventWaitGoesThroughTheClock) {
    FixedClock clock(0);
    const InstalledClock installed(clock);
    platform::Event event;
    EXPECT_FALSE(event.Wait(1500));
    event.Set();
    EXPECT_TRUE(event.Wait(10));
    EXPECT_EQ(clock.waits, (std::vector<DWORD>{1500, 10}));
}

TEST(ErrorMessages, OwnTextsThenTheCLibrarys) {
    const struct {
        DWORD code;
        const char* want;
    } cases[] = {
        {ERROR_WINHTTP_TIMEOUT, "The operation timed out"},
        {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, "The server requires a client certificate"},
        {ERROR_INVALID_PASSWORD, "The password is not correct"},
        {static_cast<DWORD>(ENOENT), "No such file or directory"},
        {static_cast<DWORD>(ENOSPC), "No space left on device"},
        {ERROR_SUCCESS, ""},
        {99'999, ""},
        {0x2000'0000, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::ErrorMessageText(c.code), c.want) << c.code;
}

// A detail belongs to the last error alone, whether its text is ours or the system's.
TEST(ErrorMessages, TheLastErrorsDetailFollowsItsTextUntilTheNextError) {
    for (const DWORD code : {ERROR_TRUST_FILE_UNREADABLE, static_cast<DWORD>(EACCES)}) {
        SCOPED_TRACE(code);
        const std::string plain = platform::ErrorMessageText(code);
        SetLastError(code);
        platform::SetLastErrorDetail("the detail");
        EXPECT_EQ(platform::ErrorMessageText(code), plain + ": the detail");
        EXPECT_EQ(platform::ErrorMessageText(static_cast<DWORD>(ENOENT)), "No such file or directory");
        SetLastError(code);
        EXPECT_EQ(platform::ErrorMessageText(code), plain);
    }
}

// Every code the platform can hand to the engine has a text: the libcurl table's, our own
// and the system's.
TEST(ErrorText, EveryCodeThePlatformProducesHasAText) {
    std::vector<DWORD> codes = {ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_DATA, ERROR_NOT_SUPPORTED,
        ERROR_INVALID_PASSWORD, ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER, ERROR_SHARING_VIOLATION,
        ERROR_FILE_EXISTS, ERROR_DIRECTORY, ERROR_PATH_IS_PIPE, ERROR_PATH_IS_DEVICE, ERROR_PATH_IS_SOCKET,
        ERROR_TRUST_FILE_UNREADABLE};
    for (int code = CURLE_OK + 1; code < CURL_LAST; ++code) {
        codes.push_back(platform::http::ErrorFromCurl(static_cast<CURLcode>(code)));
    }
    for (int code = CURLM_OK + 1; code < CURLM_LAST; ++code) {
        codes.push_back(platform::http::ErrorFromCurl(static_cast<CURLMcode>(code)));
    }
    for (DWORD code = 1; code <= 133; ++code) codes.push_back(code);
    for (const DWORD code : codes) EXPECT_FALSE(platform::ErrorMessageText(code).empty()) << code;
}

}  // namespace
