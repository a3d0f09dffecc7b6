// The progress dialog, which is itself the downloader: it runs Download on a worker
// thread, shows status, progress, rate and time left, and lets the user cancel.
#pragma once

#include <memory>

#include "engine/CCorvaner2.h"
#include "engine/LastReportText.h"
#include "platform/CDialog.h"
#include "platform/CWinThread.h"
#include "platform/Controls.h"

class CCorvanDlg2 : public CDialog, public CCorvaner2 {
public:
    explicit CCorvanDlg2(CWnd* parent = nullptr);
    ~CCorvanDlg2() override;

    static const CRuntimeClass runtimeClass;
    const CRuntimeClass* GetRuntimeClass() const override { return &runtimeClass; }

    // The worker's start: param is the dialog.
    static UINT DownloadThread(LPVOID param);

    const platform::MessageMap& GetMessageMap() const override;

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
    // Written by the worker before it posts the end of the download, read after it.
    bool m_downloadSucceeded = false;

private:
    class ProgressForwarder;

    void AbortByUser();
};
