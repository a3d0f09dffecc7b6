// How a request judges the server's certificate and answers a request for its own.
#pragma once

#include <memory>
#include <string>

#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/crypt32.h"

namespace tolvarn2 {

namespace platform::http {

class TlsPolicy {
public:
    TlsPolicy() = default;
    ~TlsPolicy();
    TlsPolicy(const TlsPolicy&) = delete;
    TlsPolicy& operator=(const TlsPolicy&) = delete;

    // SECURITY_FLAG_IGNORE_* bits; each waives exactly its own fault.
    void SetWaivers(DWORD waivers) { m_waivers = waivers; }
    DWORD Waivers() const { return m_waivers; }
    // Keeps its own reference to the certificate.
    void SetClientCertificate(PCCERT_CONTEXT certificate);

    // The same text for two policies exactly when their connections may serve each other:
    // the waivers and the client certificate's fingerprint.
    std::string Identity() const;

    // Before each transfer: forget what the previous one found.
    void StartTransfer();
    // Installs the checks on the TLS context (an SSL_CTX) of a new connection to host.
    // False when the client certificate cannot be used.
    bool PrepareContext(void* sslContext, std::string host);

    // The certificate fault that ended a handshake (an ERROR_WINHTTP_SECURE_* code), or 0.
    DWORD Fault() const { return m_findings->fault; }
    // Whether a server asked for a client certificate while none was set.
    bool ClientCertificateRequested() const { return m_findings->clientCertificateRequested; }

private:
    struct Callbacks;
    struct ConnectionCheck;
    // What the handshakes of one transfer found. A connection outlives the transfer (and the
    // request) that made it, so it reports only while the transfer is current.
    struct Findings {
        DWORD fault = 0;
        bool clientCertificateRequested = false;
    };

    DWORD m_waivers = 0;
    PCCERT_CONTEXT m_clientCertificate = nullptr;
    std::shared_ptr<Findings> m_findings = std::make_shared<Findings>();
};

}  // namespace platform::http

}  // namespace tolvarn2
