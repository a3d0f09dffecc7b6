// The certificate authorities TLS connections trust. Parsing a system bundle (some 140
// certificates) takes tens of milliseconds, so the store is parsed once and shared by every
// TLS context until what it was read from changes; the parsing goes a certificate at a time,
// so that a request cancelled meanwhile is not held up by it.
#pragma once

#include <functional>
#include <string>

namespace tolvarn2 {

namespace platform::http {

// A PEM file and a directory of certificates under hashed names; either may be empty.
struct TrustSources {
    std::string file;
    std::string directory;
    bool operator==(const TrustSources&) const = default;
};

// SSL_CERT_FILE and SSL_CERT_DIR where set and not empty, else libcurl's built-in defaults.
TrustSources TrustSourcesNow();

enum class TrustOutcome { Installed, Unreadable, Stopped };

// Makes a TLS context (an SSL_CTX) trust what sources name. Unreadable: the file cannot be
// read as PEM certificates or the directory cannot be used; Stopped: stop() held while the
// file was being read.
TrustOutcome InstallTrust(void* sslContext, const TrustSources& sources, const std::function<bool()>& stop);
// Parses the store for sources ahead of the TLS context that will want it, so that the work
// overlaps a connection still being made; the same outcomes.
TrustOutcome PrepareTrust(const TrustSources& sources, const std::function<bool()>& stop);

}  // namespace platform::http

}  // namespace tolvarn2
