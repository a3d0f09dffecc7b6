// Certificate contexts: a certificate with its private key, shared by reference count.
#pragma once

#include "tolvarn2/platform/WinTypes.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;  // DER
    DWORD cbCertEncoded;
    void* pCertInfo;
    void* hCertStore;
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

inline constexpr DWORD X509_ASN_ENCODING = 0x00000001;

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT context);

namespace platform {

// Loads a client certificate: PEM (certificate, with its key in the same file or in
// keyPath) or PKCS#12. The password (may be null) opens an encrypted key or PKCS#12.
// Null on failure, with the reason in GetLastError. Free with CertFreeCertificateContext.
PCCERT_CONTEXT LoadCertificateContext(LPCSTR certificatePath, LPCSTR keyPath, LPCSTR password);

}  // namespace platform

}  // namespace tolvarn2
#pragma GCC visibility pop
