// The download engine: one object downloads one URL into one local file, synchronously
// on the calling thread. Every step a host may want to see or change is a virtual hook.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/CCriticalSection.h"
#include "platform/CFile.h"
#include "platform/CString.h"
#include "platform/crypt32.h"
#include "platform/winhttp.h"

enum class ConnectionType : std::int32_t {
    Preconfigured = 0,  // the user's environment (http_proxy, https_proxy, no_proxy)
    Direct = 1,
    NamedProxy = 2,     // m_proxyServer
};

class CCorvaner2 {
public:
    CCorvaner2();
    virtual ~CCorvaner2();
    CCorvaner2(const CCorvaner2&) = delete;
    CCorvaner2& operator=(const CCorvaner2&) = delete;

    bool Download();
    // Safe from any thread, any number of times.
    void Abort();
    void ReleaseHandles();
    bool SetClientCertificate(PCCERT_CONTEXT context);
    void FreeClientCertificate();
    void AttachSession(HINTERNET session);
    HINTERNET DetachSession();

    // Settings, assigned by the host before Download.
    CString m_url;
    CString m_targetPath;
    CString m_proxyServer;
    CString m_proxyUserName;
    CString m_proxyPassword;
    CString m_serverUserName;
    CString m_serverPassword;
    CString m_userAgent;
    CString m_referrer;
    CString m_verb;
    CString m_httpVersion;
    ConnectionType m_connectionType = ConnectionType::Preconfigured;
    bool m_promptOverwrite = true;
    bool m_promptProxyDetails = true;
    bool m_promptServerDetails = true;
    double m_speedLimit = 0.0;  // bytes per millisecond; not above 0: no limit
    ULONGLONG m_resumeOffset = 0;
    bool m_noRedirect = false;
    DWORD m_readBufferSize = 1024;
    DWORD m_proxyPreauthScheme = WINHTTP_AUTH_SCHEME_NEGOTIATE;
    DWORD m_serverPreauthScheme = WINHTTP_AUTH_SCHEME_NEGOTIATE;
    bool m_useProxyPreauth = true;
    bool m_useServerPreauth = true;
    CString m_acceptTypes = "*/*";
    bool m_ignoreUnknownCA = false;
    bool m_ignoreWrongUsage = false;
    bool m_ignoreCertCNInvalid = false;
    bool m_ignoreCertDateInvalid = false;
    // A new target that received bytes stays when the download fails or is aborted, so a
    // later resume can finish it; off, such a target is removed.
    bool m_keepPartialFile = false;

protected:
    // Hooks, in their fixed order.
    virtual bool CreateSession();
    virtual bool CreateConnection();
    virtual bool CreateRequest();
    virtual bool SetServerCredentials(DWORD scheme);
    virtual bool SetProxyCredentials(DWORD scheme);
    virtual bool ApplyClientCertificate();
    virtual DWORD ChooseAuthScheme(DWORD supportedSchemes);
    virtual DWORD ChooseProxyAuthScheme(DWORD supportedSchemes);
    virtual void OnStatusCallback(HINTERNET handle, DWORD status, LPVOID information,
                                  DWORD informationLength);
    // Reports; the base shows nothing. error 0: the calling thread's last error.
    virtual void OnWinHttpError(UINT stringId, DWORD error);
    virtual void OnHttpStatusError(UINT stringId, DWORD number);
    virtual DWORD GetOpenRequestFlags();
    virtual CString GetRequestHeaders();
    // True: credentials were updated, send again. False with a non-zero code is reported.
    virtual bool PromptForCredentials(DWORD& error);
    virtual void SetStatus(const char* text);
    virtual void SetStatus(UINT stringId, const char* insert);
    virtual void SetStatus(UINT stringId);
    virtual bool IsAborted();
    virtual void OnGotContentLength(ULONGLONG contentLength);
    virtual void OnProgress(ULONGLONG bytesReceived, bool lengthKnown, ULONGLONG totalSize);
    virtual bool OnReceivedData(const BYTE* data, DWORD count);
    // The whole body is in path, flushed and closed, before it replaces the target (path is the
    // target itself for a new target or a resume). False fails the download; the hook reports why.
    virtual bool CheckCompletedFile(const CString& path);

    bool DoDownload();
    bool DeleteDownloadedFile();

    friend void StatusCallbackThunk(HINTERNET, DWORD_PTR, DWORD, LPVOID, DWORD);

    // State. The handles are atomic so the worker can read them while Abort closes them.
    DWORD m_serviceType = 0;
    std::atomic<HINTERNET> m_hSession{nullptr};
    std::atomic<HINTERNET> m_hConnection{nullptr};
    std::atomic<HINTERNET> m_hRequest{nullptr};
    CString m_server;
    CString m_object;
    INTERNET_PORT m_port = 0;
    std::atomic<bool> m_aborted{false};
    CFile m_file;
    CCriticalSection m_lock;
    PCCERT_CONTEXT m_clientCert = nullptr;

private:
    bool RegisterHandle(HINTERNET handle);
    bool SendAndReceive();
    void DrainBody();
    bool TransferFile(DWORD status);
    bool PrepareTarget(ULONGLONG writeOffset);
    bool OpenTarget();
    bool FinishTarget(bool succeeded);
    bool Throttle(ULONGLONG total, ULONGLONG startStamp);

    // Set by Abort so a speed-limit pause ends at once.
    platform::Event m_abortEvent;
    // Overwriting writes m_file at m_temporaryPath beside the file it replaces (the target,
    // or what a symbolic link named as the target points to); both empty when writing in place.
    CString m_temporaryPath;
    CString m_replacedPath;
    // Holds the lock on the target that is being replaced, so no other download writes it.
    CFile m_targetLock;
};

// The message text for a WinHTTP or system error code; empty when none is known.
CString GetErrorText(DWORD error);
// The report texts of the two error hooks: string stringId with %1 replaced by the
// error's text (error 0: the calling thread's last error) or by the number in decimal.
CString WinHttpErrorText(UINT stringId, DWORD error);
CString HttpStatusErrorText(UINT stringId, DWORD number);
void StatusCallbackThunk(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID information,
                         DWORD informationLength);
bool QueryContentLength(HINTERNET request, ULONGLONG& length);
bool QueryNumericHeader(HINTERNET request, DWORD infoLevel, DWORD& value);
bool QueryStatusCode(HINTERNET request, DWORD& status);
