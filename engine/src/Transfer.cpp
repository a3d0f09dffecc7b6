// The transfer phase: the body of a 200 or 206 answer into the target, throttled.
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include "CCorvaner2Impl.h"
#include "ContentRange.h"
#include "Throttle.h"
#include "tolvarn2/engine/CCorvaner2.h"
#include "tolvarn2/engine/EngineStrings.h"
#include "tolvarn2/engine/HeaderQueries.h"
#include "tolvarn2/platform/CFile.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/Clock.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/Event.h"
#include "tolvarn2/platform/HttpStatus.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/winhttp.h"

namespace tolvarn2 {

using namespace engine;

namespace {

ULONGLONG FileTimeValue(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool TakeTimeStamp(FILETIME& stamp) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    return SystemTimeToFileTime(&now, &stamp) != FALSE;
}

// A 206 must hold exactly what was asked, with a body as long as the range says (RFC 9110
// 14.4, 15.3.7): from the offset to the last byte of the file, or to the asked end, which a
// file that ends before it cuts short.
bool CoversTheRequest(const std::optional<ContentRange>& range, ULONGLONG offset, std::optional<ULONGLONG> end,
    bool lengthKnown, ULONGLONG contentLength) {
    if (!range || range->first != offset || (lengthKnown && contentLength != range->Length())) return false;
    if (!end) return range->ReachesTheEnd();
    return range->last == *end || (range->last < *end && range->total && range->ReachesTheEnd());
}

}  // namespace

bool CCorvaner2::OnReceivedData(const BYTE* data, DWORD count) {
    if (!m_targetPath.IsEmpty()) {
        try {
            m_file.Write(data, count);
        } catch (const CFileException& e) {
            m_impl->ReportWriteError(e);
            return false;
        }
    }
    return !IsAborted();
}

bool CCorvaner2::Impl::PrepareTarget(ULONGLONG writeOffset) {
    if (self.m_targetPath.IsEmpty()) return true;
    try {
        self.m_file.Seek(static_cast<LONGLONG>(writeOffset), CFile::begin);
        self.m_file.SetLength(writeOffset);
    } catch (const CFileException& e) {
        ReportWinHttpError(IDS_FILE_SEEK_ERROR, static_cast<DWORD>(e.m_lOsError));
        return false;
    }
    return true;
}

bool CCorvaner2::Impl::Throttle(ULONGLONG total, ULONGLONG startStamp) {
    FILETIME now;
    if (!TakeTimeStamp(now)) {
        ReportWinHttpError(IDS_DOWNLOAD_ERROR, GetLastError());
        return false;
    }
    const auto elapsedMs = static_cast<LONGLONG>(FileTimeValue(now) - startStamp) / 10000;
    const DWORD pause = ThrottlePause(total, elapsedMs, self.m_speedLimit);
    if (pause == 0) return true;
    // What came before a pause is on disk during it, so a limited download's file grows at the limit.
    if (!self.m_targetPath.IsEmpty()) {
        try {
            self.m_file.Flush();
        } catch (const CFileException& e) {
            ReportWriteError(e);
            return false;
        }
    }
    // Abort ends a pause at once: with a small limit it can last minutes.
    m_abortEvent.Wait(pause);
    return true;
}

bool CCorvaner2::Impl::TransferFile(DWORD status) {
    HINTERNET request = self.m_hRequest.load();
    self.SetStatus(IDS_GETTING_FILE_INFO);
    ULONGLONG contentLength = 0;
    const bool lengthKnown = QueryContentLength(request, contentLength);
    if (lengthKnown) self.OnGotContentLength(contentLength);

    // The body lands at m_resumeOffset. A 206 must hold exactly the rest of the file from
    // there; a 200 to a range request is the whole file, so its first m_resumeOffset bytes
    // are already on disk.
    ULONGLONG toSkip = 0;
    ULONGLONG expectedSize = contentLength + self.m_resumeOffset;
    std::optional<ULONGLONG> rangeLength;
    if (status == HTTP_STATUS_PARTIAL_CONTENT) {
        const std::optional<ContentRange> range = QueryContentRange(request);
        if (!CoversTheRequest(range, self.m_resumeOffset, self.m_rangeEnd, lengthKnown, contentLength)) {
            ReportHttpStatusError(IDS_HTTP_STATUS_ERROR, status);
            return false;
        }
        rangeLength = range->Length();
    } else if (status == HTTP_STATUS_OK && self.m_resumeOffset != 0 && self.m_restartOnFullResponse) {
        self.m_resumeOffset = 0;
        expectedSize = contentLength;
    } else if (status == HTTP_STATUS_OK && self.m_resumeOffset != 0) {
        toSkip = self.m_resumeOffset;
        if (lengthKnown) expectedSize = contentLength;
    }
    if (lengthKnown && toSkip > contentLength) {
        ReportHttpStatusError(IDS_SHORTER_THAN_OFFSET, status);
        return false;
    }
    // The target is cut at the offset only when the first byte to keep has come, so an
    // answer that brings none leaves it as it was.
    bool prepared = false;

    self.SetStatus(IDS_RETRIEVING_FILE);
    FILETIME start;
    if (!TakeTimeStamp(start)) {
        ReportWinHttpError(IDS_DOWNLOAD_ERROR, GetLastError());
        return false;
    }
    const ULONGLONG startStamp = FileTimeValue(start);

    // Not filled when made: only the bytes a read returns are used.
    const auto buffer = std::make_unique_for_overwrite<BYTE[]>(self.m_readBufferSize);
    ULONGLONG total = 0;
    for (;;) {
        DWORD bytesRead = 0;
        if (!WinHttpReadData(self.m_hRequest.load(), buffer.get(), self.m_readBufferSize, &bytesRead)) {
            ReportWinHttpError(IDS_TRANSFER_ERROR, GetLastError());
            return false;
        }
        if (bytesRead != 0 && !self.IsAborted()) {
            const DWORD skipped = static_cast<DWORD>(std::min<ULONGLONG>(toSkip, bytesRead));
            toSkip -= skipped;
            const DWORD count = bytesRead - skipped;
            if (rangeLength && total + count > *rangeLength) {
                // More than the range: bytes nobody can place.
                ReportHttpStatusError(IDS_HTTP_STATUS_ERROR, status);
                return false;
            }
            if (count != 0) {
                if (!prepared && !PrepareTarget(self.m_resumeOffset)) return false;
                prepared = true;
                if (!self.OnReceivedData(buffer.get() + skipped, count)) return false;
                total += count;
                if (self.m_speedLimit > 0.0 && !Throttle(total, startStamp)) return false;
            }
        }
        self.OnProgress(total, lengthKnown, expectedSize);
        if (self.IsAborted()) return false;  // never report an aborted download as a success
        if (bytesRead == 0) {
            if (toSkip != 0) {
                ReportHttpStatusError(IDS_SHORTER_THAN_OFFSET, status);
                return false;
            }
            if (rangeLength && total != *rangeLength) {
                ReportHttpStatusError(IDS_HTTP_STATUS_ERROR, status);
                return false;
            }
            return prepared || PrepareTarget(self.m_resumeOffset);
        }
    }
}

}  // namespace tolvarn2
