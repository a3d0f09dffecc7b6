// The settings a session and a connection hold for the requests opened under them.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Handles.h"
#include "tolvarn2/platform/ConnectionPool.h"

namespace tolvarn2 {

namespace platform::http {

enum class ProxyChoice { Environment, None, Named };

struct SessionSettings {
    std::string agent;  // empty: no User-Agent header
    ProxyChoice proxy = ProxyChoice::Environment;
    std::string proxyName;                 // for ProxyChoice::Named
    std::string proxyBypass;               // hosts that are reached directly, comma-separated
    std::shared_ptr<ConnectionPool> pool;  // null: each request has connections of its own
};

class Session : public InternetObject {
public:
    static constexpr HandleKind kKind = HandleKind::Session;
    explicit Session(SessionSettings settings) : InternetObject(kKind), m_settings(std::move(settings)) {}
    SessionSettings Settings() const {
        std::lock_guard lock(m_mutex);
        return m_settings;
    }
    void SetPool(std::shared_ptr<ConnectionPool> pool) {
        std::lock_guard lock(m_mutex);
        m_settings.pool = std::move(pool);
    }

private:
    mutable std::mutex m_mutex;
    SessionSettings m_settings;
};

struct ConnectionSettings {
    SessionSettings session;  // a copy: closing the session does not end its connections
    std::string host;
    INTERNET_PORT port = 0;  // 0: the scheme's default
};

class Connection : public InternetObject {
public:
    static constexpr HandleKind kKind = HandleKind::Connection;
    explicit Connection(ConnectionSettings settings) : InternetObject(kKind), m_settings(std::move(settings)) {}
    const ConnectionSettings& Settings() const { return m_settings; }

private:
    const ConnectionSettings m_settings;
};

}  // namespace platform::http

}  // namespace tolvarn2
