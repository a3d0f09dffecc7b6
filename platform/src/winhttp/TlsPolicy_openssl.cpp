/*
 * Decides during a TLS handshake whether the server's certificate is acceptable, and records why
 * it was not. PrepareContext copies the waivers and host into a check stored on the connection's
 * SSL_CTX, and the OpenSSL callbacks find it again from there. They report into a findings object
 * the policy owns and the check refers to only weakly. StartTransfer therefore has to come before
 * PrepareContext, because a connection prepared earlier reports to findings that have since been
 * dropped.
 */
#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "CertContext_openssl.h"
#include "TlsPolicy.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/crypt32.h"
#include "tolvarn2/platform/winhttp.h"

namespace tolvarn2 {

namespace platform::http {

// What a connection's handshake checks, owned by its TLS context, so that it lives exactly
// as long as the connection.
struct TlsPolicy::ConnectionCheck {
    DWORD waivers = 0;
    std::string host;
    bool hostChecked = false;
    // Weak, so that a connection kept after its transfer reports nothing once StartTransfer or the
    // policy's end has released the findings.
    std::weak_ptr<Findings> findings;

    // OpenSSL runs this whenever an SSL_CTX is freed, with null for a context that never had a
    // check; deleting null does nothing.
    static void Free(void*, void* check, CRYPTO_EX_DATA*, int, long, void*) {
        delete static_cast<ConnectionCheck*>(check);
    }
};

namespace {

struct CertificateFault {
    DWORD error;
    DWORD waiver;  // 0: no waiver covers it
};

CertificateFault FaultOf(int x509Error) {
    switch (x509Error) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_CERT_UNTRUSTED:
            return {ERROR_WINHTTP_SECURE_INVALID_CA, SECURITY_FLAG_IGNORE_UNKNOWN_CA};
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, SECURITY_FLAG_IGNORE_CERT_DATE_INVALID};
        case X509_V_ERR_INVALID_PURPOSE:
            return {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE};
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, SECURITY_FLAG_IGNORE_CERT_CN_INVALID};
        default:
            // A fault not listed above, such as a revoked certificate, gets waiver 0 and so ends
            // the handshake whatever flags are set.
            return {ERROR_WINHTTP_SECURE_FAILURE, 0};
    }
}

bool IsAddressLiteral(const std::string& host) {
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

bool NameMatches(X509* certificate, const std::string& host) {
    // An address is compared with the certificate's IP entries, not its DNS names. Both OpenSSL
    // calls can also return negative values for errors, so only 1 counts as a match.
    if (IsAddressLiteral(host)) return X509_check_ip_asc(certificate, host.c_str(), 0) == 1;
    return X509_check_host(certificate, host.data(), host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

}  // namespace

struct TlsPolicy::Callbacks {
    static int CheckIndex() {
        // Registered once for the process; the static's initialization is thread-safe, and every
        // context uses the same slot.
        static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &ConnectionCheck::Free);
        return index;
    }

    // Needs a context whose check PrepareContext has already stored, since the pointer is
    // dereferenced untested.
    static ConnectionCheck& CheckOf(SSL* ssl) {
        return *static_cast<ConnectionCheck*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), CheckIndex()));
    }

    static ConnectionCheck& CheckOf(X509_STORE_CTX* store) {
        return CheckOf(static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx())));
    }

    // True when the check waives the fault; else it is kept as the reason of the failure.
    static bool Waived(const ConnectionCheck& check, CertificateFault fault) {
        if ((check.waivers & fault.waiver) != 0) return true;
        if (const std::shared_ptr<Findings> findings = check.findings.lock()) {
            // The first unwaived fault wins, so a later one cannot hide the original reason.
            if (findings->fault == 0) findings->fault = fault.error;
        }
        return false;
    }

    // OpenSSL calls this for every certificate of the chain and for every fault it finds;
    // a waived fault is cleared so the handshake goes on to find the next one.
    static int Verify(int preverified, X509_STORE_CTX* store) {
        ConnectionCheck& check = CheckOf(store);
        if (preverified == 0 && !Waived(check, FaultOf(X509_STORE_CTX_get_error(store)))) return 0;
        // Without this reset the waived error would remain as the verification result after the
        // handshake.
        if (preverified == 0) X509_STORE_CTX_set_error(store, X509_V_OK);
        // libcurl's own name check is off; the leaf is checked here so its fault is known.
        if (X509_STORE_CTX_get_error_depth(store) == 0 && !check.hostChecked) {
            // OpenSSL can call back more than once for the leaf, so the flag keeps the name from
            // being judged again. For a self-signed leaf with the wrong name and only unknown CAs
            // waived, the first fault is cleared, then the name fails here and
            // ERROR_WINHTTP_SECURE_CERT_CN_INVALID is recorded.
            check.hostChecked = true;
            if (!NameMatches(X509_STORE_CTX_get_current_cert(store), check.host) &&
                !Waived(check, FaultOf(X509_V_ERR_HOSTNAME_MISMATCH))) {
                X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
                return 0;
            }
        }
        return 1;
    }

    // Called only when the server asks for a certificate and none is set.
    static int ClientCertificateWanted(SSL* ssl, X509**, EVP_PKEY**) {
        if (const std::shared_ptr<Findings> findings = CheckOf(ssl).findings.lock()) {
            findings->clientCertificateRequested = true;
        }
        // 0 lets the handshake go on without a certificate, so the flag alone does not mean that
        // the connection failed.
        return 0;
    }
};

TlsPolicy::~TlsPolicy() {
    if (m_clientCertificate != nullptr) CertFreeCertificateContext(m_clientCertificate);
}

void TlsPolicy::SetClientCertificate(PCCERT_CONTEXT certificate) {
    // The new reference is taken before the old one is freed, so setting the same certificate
    // again cannot release it in between.
    PCCERT_CONTEXT kept = CertDuplicateCertificateContext(certificate);
    if (m_clientCertificate != nullptr) CertFreeCertificateContext(m_clientCertificate);
    m_clientCertificate = kept;
}

std::string TlsPolicy::Identity() const {
    // Waivers are written in decimal: 256 with no certificate gives "256", and with one "256 "
    // followed by 64 hex digits of SHA-256.
    std::string identity = std::to_string(m_waivers);
    X509* certificate = m_clientCertificate != nullptr ? CertificateOf(m_clientCertificate) : nullptr;
    std::array<unsigned char, EVP_MAX_MD_SIZE> fingerprint{};
    unsigned int length = 0;
    if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), fingerprint.data(), &length) != 1) {
        return identity;
    }
    identity += ' ';
    for (unsigned int i = 0; i < length; ++i) {
        // Two digits and the terminating null; a byte of 10 becomes "0a", so each byte keeps a
        // fixed width.
        std::array<char, 3> hex{};
        std::snprintf(hex.data(), hex.size(), "%02x", fingerprint[i]);
        identity += hex.data();
    }
    return identity;
}

// Replaces the object instead of clearing it, which cuts off the checks of earlier connections.
void TlsPolicy::StartTransfer() { m_findings = std::make_shared<Findings>(); }

bool TlsPolicy::PrepareContext(void* sslContext, std::string host) {
    auto* context = static_cast<SSL_CTX*>(sslContext);
    // The waivers are copied, so a later SetWaivers does not alter a connection already prepared.
    auto check = std::make_unique<ConnectionCheck>(ConnectionCheck{m_waivers, std::move(host), false, m_findings});
    if (SSL_CTX_set_ex_data(context, Callbacks::CheckIndex(), check.get()) != 1) return false;
    // The context owns the check from here on, also when a later step returns false.
    check.release();
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &Callbacks::Verify);
    SSL_CTX_set_client_cert_cb(context, &Callbacks::ClientCertificateWanted);
    if (m_clientCertificate == nullptr) return true;

    X509* certificate = CertificateOf(m_clientCertificate);
    EVP_PKEY* key = PrivateKeyOf(m_clientCertificate);
    // The key is checked against the certificate here, so a mismatched pair fails before any
    // handshake starts.
    if (certificate == nullptr || key == nullptr || SSL_CTX_use_certificate(context, certificate) != 1 ||
        SSL_CTX_use_PrivateKey(context, key) != 1 || SSL_CTX_check_private_key(context) != 1) {
        return false;
    }
    if (STACK_OF(X509)* chain = ChainOf(m_clientCertificate)) {
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            // The add1 form takes its own reference, leaving the certificate context's chain
            // intact.
            if (SSL_CTX_add1_chain_cert(context, sk_X509_value(chain, i)) != 1) return false;
        }
    }
    return true;
}

}  // namespace platform::http

}  // namespace tolvarn2
