// The OpenSSL objects behind a certificate context, for the HTTP client's TLS set-up.
// The pointers are borrowed: they stay valid while the context holds a reference.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "tolvarn2/platform/crypt32.h"

namespace tolvarn2 {

namespace platform {
X509* CertificateOf(PCCERT_CONTEXT);
EVP_PKEY* PrivateKeyOf(PCCERT_CONTEXT);
STACK_OF(X509) * ChainOf(PCCERT_CONTEXT);
}  // namespace platform

}  // namespace tolvarn2
