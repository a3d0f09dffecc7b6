// Environment variables set or removed for one scope and restored afterwards, so that
// no other case sees them. Only the test's own thread may use it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "peers/Pki.h"

class ScopedEnvironment {
public:
    using Change = std::pair<std::string, std::optional<std::string>>;  // no value: removed

    explicit ScopedEnvironment(const std::vector<Change>& changes) {
        for (const auto& [name, value] : changes) {
            const char* old = std::getenv(name.c_str());
            m_saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            Apply(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) Apply(it->first, it->second);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    static void Apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

    std::vector<Change> m_saved;
};

// Changes that set each of the given variables.
inline std::vector<ScopedEnvironment::Change> Setting(const std::vector<std::pair<std::string, std::string>>& values) {
    std::vector<ScopedEnvironment::Change> changes;
    for (const auto& [name, value] : values) changes.emplace_back(name, value);
    return changes;
}

// Every variable through which the process could pick a proxy, removed.
inline std::vector<ScopedEnvironment::Change> NoProxyVariables() {
    std::vector<ScopedEnvironment::Change> changes;
    for (const char* name :
        {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        changes.emplace_back(name, std::nullopt);
    }
    return changes;
}

// No proxy from the environment, and trust in the test authority that signs the peers' certificates.
inline std::vector<ScopedEnvironment::Change> NoProxyTrustingTestAuthority() {
    std::vector<ScopedEnvironment::Change> changes = NoProxyVariables();
    changes.emplace_back("SSL_CERT_FILE", peers::SharedPki().caCert);
    return changes;
}
