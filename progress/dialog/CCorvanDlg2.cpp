/*
 * Runs a download behind a modal dialog and shows how it goes. OnInitDialog resets the figures,
 * settles the overwrite question and the URL, then starts a worker that runs Download. The
 * overrides of the engine's callbacks turn its reports into control texts, and progress figures
 * pass through AdvanceProgress and a forwarder before they reach the controls. The worker's last
 * act is to post WM_THREAD_FINISHED, whose handler picks the dialog's result. Cancelling merely
 * asks the engine to abort, so the dialog stays up until that message arrives, and OnDestroy joins
 * the worker before the object can go.
 */
#include "tolvarn2/progress/CCorvanDlg2.h"

#include <memory>

#include "tolvarn2/engine/DownloadUrl.h"
#include "tolvarn2/engine/EngineStrings.h"
#include "tolvarn2/platform/AfxMessageBox.h"
#include "tolvarn2/platform/AfxUrl.h"
#include "tolvarn2/platform/CFile.h"
#include "tolvarn2/platform/CObject.h"
#include "tolvarn2/platform/CWinThread.h"
#include "tolvarn2/platform/CWnd.h"
#include "tolvarn2/platform/Clock.h"
#include "tolvarn2/platform/DataExchange.h"
#include "tolvarn2/platform/Icons.h"
#include "tolvarn2/platform/MessageMap.h"
#include "tolvarn2/platform/Messages.h"
#include "tolvarn2/platform/TextFitting.h"
#include "tolvarn2/platform/Waits.h"
#include "tolvarn2/progress/ProgressArithmetic.h"
#include "tolvarn2/progress/ProgressResources.h"
#include "tolvarn2/progress/ProgressStrings.h"
#include "tolvarn2/progress/ProgressTexts.h"

namespace tolvarn2 {

namespace {

// Lies in the range from WM_USER up that Windows leaves to a window class for its own messages.
// RunDownload posts it and the message map routes it to OnThreadFinished, so both must use this
// constant.
constexpr UINT WM_THREAD_FINISHED = WM_USER + 1;

}  // namespace

const CRuntimeClass CCorvanDlg2::runtimeClass{"CCorvanDlg2", &CDialog::runtimeClass, nullptr};

// Not exported as the class around it is.
struct __attribute__((visibility("hidden"))) CCorvanDlg2::Impl {
    // Hands the figures of one progress call to the dialog's own virtuals.
    class ProgressForwarder : public progress::ProgressListener {
    public:
        // Being nested in the dialog's own class, the forwarder may call the protected handlers.
        // The calls are virtual, so an override in a class derived from the dialog is reached as
        // well.
        explicit ProgressForwarder(CCorvanDlg2& dialog) : m_dialog(dialog) {}
        void OnPercentage(int percent) override { m_dialog.OnPercentage(percent); }
        void OnTimeLeft(DWORD seconds, ULONGLONG bytesSoFar, ULONGLONG total) override {
            m_dialog.OnTimeLeft(seconds, bytesSoFar, total);
        }
        void OnTransferRate(double rate) override { m_dialog.OnTransferRate(rate); }

    private:
        CCorvanDlg2& m_dialog;
    };

    static void AbortByUser(CCorvanDlg2& dialog);

    // Written by the worker before it posts the end of the download, read after it.
    bool m_downloadSucceeded = false;
    CString m_finalError;
};

// The base class gets just the template's id, so the template has to be registered before DoModal
// looks it up. Doing it here covers every dialog object, and repeated calls do nothing.
CCorvanDlg2::CCorvanDlg2(CWnd* parent) : CDialog(progress::IDD_PROGRESS, parent), m_impl(std::make_unique<Impl>()) {
    progress::RegisterProgressDialogResources();
}

// Defaulted here rather than in the header because unique_ptr can delete Impl only where its
// definition is complete.
CCorvanDlg2::~CCorvanDlg2() = default;

const CString& CCorvanDlg2::FinalError() const { return m_impl->m_finalError; }

// The map is built on the first call and shared by all dialogs of this class. It is given the base
// class's map too, next to the three entries handled here.
const platform::MessageMap& CCorvanDlg2::GetMessageMap() const {
    static const platform::MessageMap map(
        CDialog::GetMessageMap(), {
                                      platform::MessageEntry(WM_DESTROY, &CCorvanDlg2::OnDestroy),
                                      platform::MessageEntry(WM_CLOSE, &CCorvanDlg2::OnClose),
                                      platform::MessageEntry(WM_THREAD_FINISHED, &CCorvanDlg2::OnThreadFinished),
                                  });
    return map;
}

void CCorvanDlg2::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, progress::IDC_STATUS, m_ctrlStatus);
    DDX_Control(dx, progress::IDC_TRANSFER_RATE, m_ctrlTransferRate);
    DDX_Control(dx, progress::IDC_TIME_LEFT, m_ctrlTimeLeft);
    DDX_Control(dx, progress::IDC_PROGRESS, m_ctrlProgress);
    DDX_Control(dx, progress::IDC_FILE_FROM, m_ctrlFileFrom);
    DDX_Control(dx, progress::IDC_ANIMATE, m_ctrlAnimate);
}

BOOL CCorvanDlg2::OnInitDialog() {
    CDialog::OnInitDialog();
    m_errorText.Empty();
    m_impl->m_finalError.Empty();
    // -1 marks a transfer with no percentage shown yet, which makes AdvanceProgress start its
    // timing afresh. The two tick members therefore need no reset here.
    m_lastPercentage = -1;
    m_bytesAtLastSample = 0;

    const LPCSTR clip = MAKEINTRESOURCE(progress::IDR_DOWNLOAD_CLIP);
    m_ctrlAnimate.SendMessage(ACM_OPEN,
        reinterpret_cast<WPARAM>(AfxFindResourceHandle(clip, progress::kClipResourceType)),
        reinterpret_cast<LPARAM>(clip));

    CFileStatus status;
    // A resumed transfer (nonzero offset) continues the existing file, so there is no question of
    // replacing it. Ending here, before the thread is made, leaves m_pThread null, which OnDestroy
    // allows for.
    if (CFile::GetStatus(m_targetPath, status) && m_resumeOffset == 0 && m_promptOverwrite) {
        if (AfxMessageBox(progress::OverwriteQuestionText(m_targetPath), MB_YESNO) != IDYES) {
            EndDialog(IDCANCEL);
            return TRUE;
        }
    }

    CString server;
    CString object;
    INTERNET_PORT port = 0;
    m_url = engine::CompleteDownloadUrl(m_url);
    if (!AfxParseURL(m_url, m_serviceType, server, object, port)) {
        EndDialog(IDCANCEL);
        return TRUE;
    }
    // Set before the worker starts, since OnPercentage puts this name into the caption with every
    // new percentage.
    m_fileName = progress::DecodedFileName(object);
    // A long name is shortened in its middle, so the server stays in view.
    m_ctrlFileFrom.SetWindowText(platform::FitOnOneLine(
        m_ctrlFileFrom, m_fileName, [&](const CString& name) { return progress::FileFromText(name, server); }));

    // A repeat count of -1 plays the clip until it is stopped, and the range 0 to -1 means from
    // the first frame to the last.
    m_ctrlAnimate.SendMessage(ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, -1));

    // Created suspended so that m_bAutoDelete can be cleared before the thread runs. A thread
    // already running might finish and delete its own object first, leaving m_pThread dangling.
    m_pThread.reset(
        AfxBeginThread(&CCorvanDlg2::DownloadThread, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED, nullptr));
    if (!m_pThread) {
        EndDialog(IDCANCEL);
    } else {
        // The dialog owns the thread object, so its handle stays valid for the wait on destroy.
        m_pThread->m_bAutoDelete = FALSE;
        m_pThread->ResumeThread();
    }
    return TRUE;
}

UINT CCorvanDlg2::DownloadThread(LPVOID param) {
    static_cast<CCorvanDlg2*>(param)->RunDownload();
    return 0;
}

void CCorvanDlg2::RunDownload() {
    m_impl->m_downloadSucceeded = Download();
    // Posting does not wait for the handler, so the worker can return at once. A call that waited
    // for the user-interface thread could block for good against the wait in OnDestroy.
    PostMessage(WM_THREAD_FINISHED, 0, 0);
}

// The order of the tests decides the outcome. An abort comes first, so a cancelled download shows
// no box and leaves FinalError empty even if its broken call was reported. Next comes a kept error
// text, which gives IDCANCEL whatever Download returned, then a failure without any report. Only
// what is left gives IDOK.
LRESULT CCorvanDlg2::OnThreadFinished(WPARAM, LPARAM) {
    m_safeToClose = true;
    m_ctrlAnimate.SendMessage(ACM_STOP, 0, 0);
    if (IsAborted()) {
        // An abort makes the pending call fail; that failure is no news to the user.
        EndDialog(IDCANCEL);
    } else if (!m_errorText.IsEmpty()) {
        m_impl->m_finalError = m_errorText;
        if (m_showErrorBox) AfxMessageBox(m_errorText, MB_OK);
        EndDialog(IDCANCEL);
    } else if (!m_impl->m_downloadSucceeded) {
        EndDialog(IDCANCEL);
    } else {
        EndDialog(IDOK);
    }
    return 0;
}

void CCorvanDlg2::OnCancel() { Impl::AbortByUser(*this); }

void CCorvanDlg2::OnClose() {
    // The flag turns true once the worker has reported its end. Until then the close box acts like
    // Cancel, because closing would pull the window away from a running download.
    if (m_safeToClose) {
        Default();
    } else {
        Impl::AbortByUser(*this);
    }
}

// Disabling the button shows that the request was taken and prevents a second click. The dialog
// does not end here: the worker still has to return from Download and post its message.
void CCorvanDlg2::Impl::AbortByUser(CCorvanDlg2& dialog) {
    dialog.Abort();
    if (CWnd* cancel = dialog.GetDlgItem(IDCANCEL)) cancel->EnableWindow(FALSE);
    dialog.CCorvaner2::SetStatus(engine::IDS_ABORTING);
}

void CCorvanDlg2::OnDestroy() {
    if (m_pThread) {
        // The worker uses this object through a raw pointer, so the destroy step waits for it
        // without a time limit. The handle is still valid because the thread object does not
        // delete itself. When no thread was made, there is nothing to wait for.
        WaitForSingleObject(m_pThread->m_hThread, INFINITE);
        m_pThread.reset();
    }
    CWnd::OnDestroy();
}

void CCorvanDlg2::OnStatusCallback(HINTERNET, DWORD status, LPVOID information, DWORD) {
    const UINT stringId = progress::NotificationStringId(status);
    // Zero means the notification has no text of its own, so the previous status stays on view.
    if (stringId == 0) return;
    CCorvaner2::SetStatus(stringId, progress::NotificationInsert(status, information));
}

void CCorvanDlg2::OnWinHttpError(UINT stringId, DWORD error) {
    CCorvaner2::OnWinHttpError(stringId, error);
    // The text is kept rather than shown, because the download is still running. OnThreadFinished
    // decides later whether the user sees it.
    m_errorText.Keep(stringId, error);
}

void CCorvanDlg2::OnHttpStatusError(UINT stringId, DWORD number) {
    CCorvaner2::OnHttpStatusError(stringId, number);
    m_errorText.KeepStatus(stringId, number);
}

void CCorvanDlg2::SetStatus(const char* text) {
    CCorvaner2::SetStatus(text);
    m_ctrlStatus.SetWindowText(text);
}

void CCorvanDlg2::OnGotContentLength(ULONGLONG contentLength) {
    CCorvaner2::OnGotContentLength(contentLength);
    // With a range of 0 to 100, OnPercentage can pass its figure as the bar's position unscaled.
    m_ctrlProgress.SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, 100));
}

void CCorvanDlg2::OnProgress(ULONGLONG bytesReceived, bool lengthKnown, ULONGLONG totalSize) {
    CCorvaner2::OnProgress(bytesReceived, lengthKnown, totalSize);
    Impl::ProgressForwarder forwarder(*this);
    // The first group binds references to the dialog's members, so AdvanceProgress updates them in
    // place for the next call. The second describes this call: resumed at 1000 with a
    // Content-Length of 3000, 500 received bytes arrive as 500 with a total of 4000, and
    // OnTimeLeft hears 1500 bytes so far. The forwarder can live on the stack, as it is needed
    // just for this call.
    progress::AdvanceProgress({m_lastPercentage, m_bytesAtLastSample, m_lastSampleTick, m_startTick},
        {bytesReceived, lengthKnown, totalSize, m_resumeOffset}, &GetTickCount64, forwarder);
}

void CCorvanDlg2::OnPercentage(int percent) {
    m_ctrlProgress.SendMessage(PBM_SETPOS, static_cast<WPARAM>(percent), 0);
    SetWindowText(progress::CaptionText(percent, m_fileName));
}

void CCorvanDlg2::OnTimeLeft(DWORD seconds, ULONGLONG bytesSoFar, ULONGLONG total) {
    m_ctrlTimeLeft.SetWindowText(progress::TimeLeftText(seconds, bytesSoFar, total));
}

void CCorvanDlg2::OnTransferRate(double rate) { m_ctrlTransferRate.SetWindowText(progress::RateText(rate)); }

}  // namespace tolvarn2
