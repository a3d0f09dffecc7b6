// The progress dialog, which is itself the downloader: it runs Download on a worker
// thread, shows status, progress, rate and time left, and lets the user cancel.
//
// The application object it needs is a QApplication: the host makes one (or lets CWinApp's
// start make it) before DoModal, and calls DoModal on that object's thread, which becomes
// the user-interface thread. Without it, or from another thread, DoModal returns -1.
//
// The dialog asks in message boxes of its own, each modal until it is answered; offscreen
// (QT_QPA_PLATFORM=offscreen) nobody answers, and DoModal does not return:
// - before anything is sent, "The file '...' already exists. Do you want to replace it?" with
//   Yes and No, when the target exists, m_resumeOffset is 0 and m_promptOverwrite is true;
//   any answer but Yes ends DoModal with IDCANCEL and leaves the file as it was;
// - at the end, the text of the engine's last error report with OK, unless the download was
//   aborted; DoModal then returns IDCANCEL. With m_showErrorBox false no box is shown and
//   FinalError() holds the text for the host.
//
// Three settings mean something else to the plain engine (CCorvaner2 alone):
// - m_promptOverwrite is read only here: the engine never asks, and replaces an existing
//   target by a complete download.
// - m_promptServerDetails (m_promptProxyDetails): when the server (proxy) asks for
//   credentials it was not given or refused, true calls PromptForCredentials, whose base
//   form, which this dialog keeps, declines without a code, so the download ends with false
//   and no report (here: IDCANCEL and no box); false ends it with the status reported.
//
// An aborted object stays aborted: after Cancel, the close box or Abort, a later DoModal of
// the same object makes no connection and ends with IDCANCEL. A new download needs a new
// object.
#pragma once

#include <memory>

#include "tolvarn2/engine/CCorvaner2.h"
#include "tolvarn2/engine/LastReportText.h"
#include "tolvarn2/platform/CDialog.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/CWinThread.h"
#include "tolvarn2/platform/Controls.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/winhttp.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

class CCorvanDlg2 : public CDialog, public CCorvaner2 {
public:
    explicit CCorvanDlg2(CWnd* parent = nullptr);
    ~CCorvanDlg2() override;

    static const CRuntimeClass runtimeClass;
    const CRuntimeClass* GetRuntimeClass() const override { return &runtimeClass; }

    // The worker's start: param is the dialog.
    static UINT DownloadThread(LPVOID param);

    const platform::MessageMap& GetMessageMap() const override;

    // Off, an error report at the end shows no box: DoModal returns IDCANCEL at once, and
    // FinalError() holds the text for the host to show its own way.
    bool m_showErrorBox = true;
    // The error the last DoModal ended with, as the box shows it (or would); empty when it
    // ended without one: success, cancel, a refused overwrite, an unusable URL, or a
    // challenge declined without a report.
    const CString& FinalError() const;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    // Aborts instead of closing; the dialog ends once the worker has returned.
    void OnCancel() override;

    // The worker's body.
    virtual void RunDownload();
    virtual void OnPercentage(int percent);
    // bytesSoFar counts the resumed part in.
    virtual void OnTimeLeft(DWORD seconds, ULONGLONG bytesSoFar, ULONGLONG total);
    // Bytes per millisecond.
    virtual void OnTransferRate(double rate);

    using CCorvaner2::SetStatus;
    void OnStatusCallback(HINTERNET handle, DWORD status, LPVOID information, DWORD informationLength) override;
    void OnWinHttpError(UINT stringId, DWORD error) override;
    void OnHttpStatusError(UINT stringId, DWORD number) override;
    void SetStatus(const char* text) override;
    void OnGotContentLength(ULONGLONG contentLength) override;
    void OnProgress(ULONGLONG bytesReceived, bool lengthKnown, ULONGLONG totalSize) override;

    LRESULT OnThreadFinished(WPARAM wParam, LPARAM lParam);
    void OnClose();
    void OnDestroy();

    CStatic m_ctrlStatus;
    CStatic m_ctrlTransferRate;
    CStatic m_ctrlTimeLeft;
    CProgressCtrl m_ctrlProgress;
    CStatic m_ctrlFileFrom;
    CAnimateCtrl m_ctrlAnimate;
    CString m_fileName;
    engine::LastReportText m_errorText;  // the last error report; empty: none
    bool m_safeToClose = false;
    std::unique_ptr<CWinThread> m_pThread;
    ULONGLONG m_bytesAtLastSample = 0;
    int m_lastPercentage = -1;
    ULONGLONG m_lastSampleTick = 0;
    ULONGLONG m_startTick = 0;

private:
    // What the dialog keeps beyond the members above, and its own helpers, behind one
    // pointer, so that they can change without changing the library's ABI.
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tolvarn2
#pragma GCC visibility pop
