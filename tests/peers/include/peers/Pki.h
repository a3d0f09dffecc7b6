#pragma once

#include "peers/TempDir.h"

#include <string>

namespace peers {

// A throwaway PKI made with the openssl CLI (EC P-256). Every field is a PEM file path
// unless it says otherwise. Server certificates name localhost and 127.0.0.1 unless noted.
class Pki {
public:
    Pki();

    bool Ok() const { return m_error.empty(); }
    std::string Error() const { return m_error; }

    std::string caCert, caKey;                  // the trusted CA
    std::string serverCert, serverKey;          // good: serverAuth, signed by caCert
    std::string linkServerCert, linkServerKey;  // the same for EmulatedLink::kServerAddress only
    std::string expiredCert, expiredKey;        // valid 2020-01-01 .. 2020-02-01 only
    std::string wrongHostCert, wrongHostKey;    // names DNS:wrong.example only
    std::string wrongUsageCert, wrongUsageKey;  // extendedKeyUsage clientAuth only
    std::string unknownCaCert, unknownCaKey;    // signed by a second CA that is not in caCert
    std::string selfSignedCert, selfSignedKey;
    std::string otherCaCert;            // that second CA
    std::string clientCert, clientKey;  // clientAuth, signed by caCert
    std::string clientPem;              // clientCert and clientKey in one file
    std::string clientP12;              // PKCS#12 of the client certificate and key
    std::string clientP12Password = "clientpass";
    std::string otherClientCert, otherClientKey;  // a client certificate from the second CA

private:
    TempDir m_dir;
    std::string m_error;
};

// One PKI per test process, made on first use.
const Pki& SharedPki();

}  // namespace peers
