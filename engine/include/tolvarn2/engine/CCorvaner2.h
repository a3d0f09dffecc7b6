// The download engine: one object downloads one URL into one local file, synchronously
// on the calling thread. Every step a host may want to see or change is a virtual hook.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "tolvarn2/engine/Challenge.h"
#include "tolvarn2/engine/HeaderQueries.h"
#include "tolvarn2/platform/CCriticalSection.h"
#include "tolvarn2/platform/CFile.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/ConnectionPool.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/crypt32.h"
#include "tolvarn2/platform/winhttp.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

enum class ConnectionType : std::int32_t {
    Preconfigured = 0,  // the user's environment (http_proxy, https_proxy, no_proxy)
    Direct = 1,
    NamedProxy = 2,  // m_proxyServer
};

// The hook contract. Download runs every hook on the thread that called it (the download
// thread), except the handle-closing notification of OnStatusCallback, which runs on the
// thread whose Abort or ReleaseHandles closes the handle. No hook is called while the
// engine holds the lock Abort takes, so a hook may wait for any other thread, including one
// that calls Abort. Hooks may call Abort, IsAborted, SetStatus and the other hooks' base
// forms; they must not call Download or ReleaseHandles. Once aborted, a download ends at its
// next stage with false and no report, and a target it created is removed.
class CCorvaner2 {
public:
    CCorvaner2();
    virtual ~CCorvaner2();
    CCorvaner2(const CCorvaner2&) = delete;
    CCorvaner2& operator=(const CCorvaner2&) = delete;

    // Downloads m_url into m_targetPath; true when the whole body is on disk. A failure is
    // reported through OnWinHttpError or OnHttpStatusError before false is returned, unless
    // the download was aborted or PromptForCredentials gave up without a code.
    bool Download();
    // Safe from any thread, any number of times, also before Download (which then does no
    // network work). Closes the handles, each exactly once, so a blocked call on the download
    // thread returns at once. It waits neither for the network nor for a hook on another
    // thread; the handles' closing notifications run inside it.
    void Abort();
    void ReleaseHandles();
    // After a failed Download with m_keepPartialReplacement: the temporary file it kept; else empty.
    const CString& KeptReplacement() const;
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
    // A 200 to a range request replaces the file from byte 0 (m_resumeOffset becomes 0)
    // instead of skipping the bytes already on disk; for hosts that asked with If-Range.
    bool m_restartOnFullResponse = false;
    // An empty m_targetPath downloads without any file: the bytes reach only OnReceivedData.
    // Off, an empty path fails when the file is opened.
    bool m_downloadWithoutFile = false;
    // Offers HTTP/2 where TLS negotiates it (HTTP/1.1 otherwise); off, HTTP/1.1 or m_httpVersion.
    bool m_offerHttp2 = false;
    // The last byte a request asks for: the request then names the range from m_resumeOffset
    // to it ("Range: bytes=A-B", also from byte 0), and a 206 must hold exactly that range, or
    // up to the file's last byte where the file ends before it. A 200 is the whole file, as
    // without it. For hosts that split a file: each range is an object of its own without a
    // target (m_downloadWithoutFile) whose OnReceivedData places the bytes. None: the resume
    // request asks for the rest of the file.
    std::optional<ULONGLONG> m_rangeEnd;
    // Downloads given the same pool reuse each other's idle connections and TLS sessions to
    // one origin (and share one HTTP/2 connection), never across proxies, certificate
    // waivers, client certificates or credentials. None: the download's connections are its own.
    std::shared_ptr<platform::ConnectionPool> m_connectionPool;
    // A failed overwrite keeps its temporary file when that holds bytes, and KeptReplacement()
    // names it, so that a later download can resume into it; the host removes what it does not
    // resume. Off, a failed overwrite removes its temporary file.
    bool m_keepPartialReplacement = false;
    // The temporary file a failed overwrite of m_targetPath kept: the download writes on in it
    // from m_resumeOffset and renames it over the target once complete. Empty: an overwrite
    // starts a temporary file of its own.
    CString m_replacementToResume;

protected:
    // Hooks, in their fixed order. Each runs on the download thread unless said otherwise.

    // Open the session (or keep an attached one), the connection and the request, in this
    // order; false ends the download (the base reports why first).
    virtual bool CreateSession();
    virtual bool CreateConnection();
    virtual bool CreateRequest();
    // Set the credentials for scheme on the request, before a send; false ends the download.
    virtual bool SetServerCredentials(DWORD scheme);
    virtual bool SetProxyCredentials(DWORD scheme);
    // Once, when the server asks for a client certificate; true: send again with it.
    virtual bool ApplyClientCertificate();
    // On 401 (407): the scheme to answer with, from the WINHTTP_AUTH_SCHEME_* bits offered;
    // 0 ends the download with the status reported.
    virtual DWORD ChooseAuthScheme(DWORD supportedSchemes);
    virtual DWORD ChooseProxyAuthScheme(DWORD supportedSchemes);
    // A WINHTTP_CALLBACK_STATUS_* notification of one of the object's handles, during the
    // blocking calls and when a handle is created. HANDLE_CLOSING comes on the thread that
    // closes the handle: the download thread, or the one calling Abort.
    virtual void OnStatusCallback(HINTERNET handle, DWORD status, LPVOID information, DWORD informationLength);
    // Reports of a failed step, just before Download returns false; the base shows nothing.
    // stringId is the report's text (WinHttpErrorText, HttpStatusErrorText compose it);
    // error 0: the calling thread's last error. Never called for an aborted download.
    virtual void OnWinHttpError(UINT stringId, DWORD error);
    virtual void OnHttpStatusError(UINT stringId, DWORD number);
    // The WINHTTP_FLAG_* bits the request is opened with.
    virtual DWORD GetOpenRequestFlags();
    // Extra request headers ("Name: value\r\n" lines), asked before every send.
    virtual CString GetRequestHeaders();
    // On 401 (407) when the credentials were refused or missing. True: credentials were
    // updated, send again. False ends the download; with a non-zero code it is reported.
    virtual bool PromptForCredentials(DWORD& error);
    // A status text for the user; the numbered forms load the text and pass it to the first.
    virtual void SetStatus(const char* text);
    virtual void SetStatus(UINT stringId, const char* insert);
    virtual void SetStatus(UINT stringId);
    // Asked between every two stages and after every read; true ends the download. Any thread.
    virtual bool IsAborted();
    // The response's Content-Length, once, before the body.
    virtual void OnGotContentLength(ULONGLONG contentLength);
    // After every read: bytes of this transfer so far, and the resume offset plus the length.
    virtual void OnProgress(ULONGLONG bytesReceived, bool lengthKnown, ULONGLONG totalSize);
    // Every block of the body; the base writes it to the target. False ends the download.
    virtual bool OnReceivedData(const BYTE* data, DWORD count);
    // The whole body is in path, flushed and closed, before it replaces the target (path is the
    // target itself for a new target or a resume). False fails the download; the hook reports why.
    virtual bool CheckCompletedFile(const CString& path);

    bool DoDownload();
    bool DeleteDownloadedFile();
    // For a PromptForCredentials override: who asks in the response at hand and the scheme
    // ChooseAuthScheme (ChooseProxyAuthScheme) takes of those offered, 0 when none. False
    // when the response cannot be read (its code in GetLastError) or asks for nothing
    // (GetLastError 0).
    bool ReadChallenge(engine::ChallengeSide& side, DWORD& scheme);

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
    // Held only to store or take out the handles, never over a hook or a network wait.
    CCriticalSection m_lock;
    PCCERT_CONTEXT m_clientCert = nullptr;

private:
    // What a download keeps beyond the settings and state above, and the steps that use it,
    // behind one pointer, so that they can change without changing the library's ABI.
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The message text for a WinHTTP or system error code; empty when none is known.
CString GetErrorText(DWORD error);
// The report texts of the two error hooks: string stringId with %1 replaced by the
// error's text (error 0: the calling thread's last error) or by the number in decimal.
CString WinHttpErrorText(UINT stringId, DWORD error);
CString HttpStatusErrorText(UINT stringId, DWORD number);
void StatusCallbackThunk(
    HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID information, DWORD informationLength);

}  // namespace tolvarn2
#pragma GCC visibility pop
