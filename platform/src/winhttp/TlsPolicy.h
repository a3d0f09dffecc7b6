// How a request judges the server's certificate and answers a request for its own.
#pragma once

#include <string>

#include "platform/crypt32.h"
#include "platform/win32.h"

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

    // Before each transfer: forget what the previous one found.
    void StartTransfer();
    // Installs the checks on the TLS context (an SSL_CTX) of a new connection to host.
    // False when the client certificate cannot be used.
    bool PrepareContext(void* sslContext, std::string host);

    // The certificate fault that ended a handshake (an ERROR_WINHTTP_SECURE_* code), or 0.
    DWORD Fault() const { return m_fault; }
    // Whether a server asked for a client certificate while none was set.
    bool ClientCertificateRequested() const { return m_clientCertificateRequested; }

private:
    struct Callbacks;

    DWORD m_waivers = 0;
    PCCERT_CONTEXT m_clientCertificate = nullptr;
    std::string m_host;  // of the connection being set up: one at a time per request
    bool m_hostChecked = false;
    DWORD m_fault = 0;
    bool m_clientCertificateRequested = false;
};

}  // namespace platform::http
