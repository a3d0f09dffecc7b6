// What a download keeps beyond the engine's settings and state, and the steps of the
// procedure that use it: out of the installed header, so that they can change without
// changing the library's ABI, nor exported as the class around it is. Each step reaches
// the object's settings, state and hooks through self.
#pragma once

#include <atomic>

#include "tolvarn2/engine/CCorvaner2.h"
#include "tolvarn2/platform/CFile.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/Event.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/winhttp.h"

namespace tolvarn2 {

struct __attribute__((visibility("hidden"))) CCorvaner2::Impl {
    explicit Impl(CCorvaner2& object) : self(object) {}

    CCorvaner2& self;

    bool RegisterHandle(HINTERNET handle);
    // Stores a handle the set-up made into slot; after an abort closes it instead: false.
    bool AdoptHandle(std::atomic<HINTERNET>& slot, HINTERNET handle);
    // The report hooks, unless the download was aborted.
    void ReportWinHttpError(UINT stringId, DWORD error);
    void ReportHttpStatusError(UINT stringId, DWORD number);
    bool SendAndReceive();
    void DrainBody();
    bool TransferFile(DWORD status);
    bool PrepareTarget(ULONGLONG writeOffset);
    bool OpenTarget();
    bool OpenReplacement();
    bool ResumeReplacement();
    // Reports a failed write of the target (report 114), saying where a replacement found no room.
    void ReportWriteError(const CFileException& e);
    bool ReachesResumeOffset();
    bool FinishTarget(bool succeeded);
    bool Throttle(ULONGLONG total, ULONGLONG startStamp);

    // Set by Abort so a speed-limit pause ends at once.
    platform::Event m_abortEvent;
    // Overwriting writes m_file at m_temporaryPath beside the file it replaces (the target,
    // or what a symbolic link named as the target points to); both empty when writing in place,
    // which a folder that takes no new file leaves as the only way.
    CString m_temporaryPath;
    CString m_replacedPath;
    // Holds the lock on the target that is being replaced, so no other download writes it,
    // or on a target this download created until a failure has removed it.
    CFile m_targetLock;
    // Whether this download created the target, the one case in which a failure removes it.
    bool m_createdTarget = false;
    CString m_keptReplacement;
};

}  // namespace tolvarn2
