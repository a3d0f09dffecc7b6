// A table row for one authentication route, for either kind of credentials, and what the
// route leaves behind: the hook calls that decide it and the reports.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../RecordingDownloader.h"
#include "tolvarn2/engine/EngineStrings.h"

using namespace tolvarn2;

enum class Kind { Proxy, Server };

// What PromptForCredentials does when the procedure calls it.
enum class Prompt {
    Base,    // the base hook: false, code 0
    FillIn,  // stores the right user name and password and asks for another send, once
    Refuse,  // false with ERROR_WINHTTP_LOGIN_FAILURE
};

struct RouteCase {
    std::string name{};
    bool preauth = false;
    DWORD preauthScheme = 0;  // 0: the default
    std::string user{};       // "right": the peer's user; the same for the password
    std::string password{};
    bool promptFlag = false;
    Prompt prompt = Prompt::Base;
    bool succeeds = false;
    std::vector<std::string> calls{};  // AuthCalls of the kind
    std::vector<std::string> errors{};
};

// A peer logs each leg only after answering it, and squid a tunnel only once it closes, so
// the granted leg may be logged after later challenges: the accesses up to the first
// granted one after entry `before`, waiting for it ten seconds at most.
template <typename Peer>
auto WaitForGrantedAccess(const Peer& peer, std::size_t before) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto accesses = peer.WaitForAccesses(before + 1, std::chrono::seconds(10));
        const auto granted =
            std::find_if(accesses.begin() + static_cast<std::ptrdiff_t>(std::min(before, accesses.size())),
                accesses.end(), [](const auto& access) { return access.status == 200; });
        if (granted != accesses.end()) {
            accesses.erase(granted + 1, accesses.end());
            return accesses;
        }
        if (std::chrono::steady_clock::now() >= deadline) return accesses;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline std::string Call(const char* hook, DWORD value) { return std::string(hook) + ":" + std::to_string(value); }

// The hook calls and report of one kind's password routes for scheme s.
struct KindCalls {
    explicit KindCalls(Kind kind, DWORD s)
        : scheme(s),
          choose(Call(kind == Kind::Proxy ? "ChooseProxyAuthScheme" : "ChooseAuthScheme", s)),
          set(Call(kind == Kind::Proxy ? "SetProxyCredentials" : "SetServerCredentials", s)),
          setDefault(Call(
              kind == Kind::Proxy ? "SetProxyCredentials" : "SetServerCredentials", WINHTTP_AUTH_SCHEME_NEGOTIATE)),
          status("OnHttpStatusError:" + std::to_string(engine::IDS_HTTP_STATUS_ERROR) + ":" +
                 (kind == Kind::Proxy ? "407" : "401")),
          refused(HttpStatusErrorText(engine::IDS_HTTP_STATUS_ERROR, kind == Kind::Proxy ? 407 : 401).str()) {}

    DWORD scheme;
    std::string choose;
    std::string set;
    std::string setDefault;
    std::string prompt = "PromptForCredentials";
    std::string status;
    std::string refused;
};

// The routes a password scheme takes for either kind of credentials alike.
inline std::vector<RouteCase> SharedPasswordRoutes(const KindCalls& c, const std::string& whose) {
    return {
        {.name = "pre-authentication with the " + whose + "'s scheme",
            .preauth = true,
            .preauthScheme = c.scheme,
            .user = "right",
            .password = "right",
            .succeeds = true,
            .calls = {c.set}},
        {.name = "challenge answered with the stored user name",
            .user = "right",
            .password = "right",
            .succeeds = true,
            .calls = {c.choose, c.set}},
        {.name = "default pre-authentication leaves the challenge to the prompt",
            .preauth = true,
            .user = "right",
            .password = "right",
            .promptFlag = true,
            .calls = {c.setDefault, c.choose, c.prompt}},
        {.name = "no user name and no prompt", .calls = {c.choose, c.status}, .errors = {c.refused}},
        {.name = "base prompt hook ends without a report", .promptFlag = true, .calls = {c.choose, c.prompt}},
        {.name = "prompt that fills in the user name gets through",
            .promptFlag = true,
            .prompt = Prompt::FillIn,
            .succeeds = true,
            .calls = {c.choose, c.prompt, c.choose, c.set}},
    };
}

// The calls that decide the route: the credential and choice hooks of the kinds, the
// prompt and every report, in order.
inline std::vector<std::string> AuthCalls(const RecordingDownloader& d, std::initializer_list<Kind> kinds) {
    std::vector<std::string> names = {"PromptForCredentials", "OnWinHttpError", "OnHttpStatusError"};
    for (const Kind kind : kinds) {
        if (kind == Kind::Proxy) {
            names.insert(names.end(), {"SetProxyCredentials", "ChooseProxyAuthScheme"});
        } else {
            names.insert(names.end(), {"SetServerCredentials", "ChooseAuthScheme"});
        }
    }
    std::vector<std::string> picked;
    for (const std::string& call : d.calls) {
        if (std::find(names.begin(), names.end(), call.substr(0, call.find(':'))) != names.end()) {
            picked.push_back(call);
        }
    }
    return picked;
}

// Applies a row to a downloader; the prompt hook it installs is bounded.
inline void Configure(RecordingDownloader& d, Kind kind, const RouteCase& c, const std::string& rightUser,
    const std::string& rightPassword) {
    const auto resolve = [&](const std::string& value, const std::string& right) {
        return CString((value == "right" ? right : value).c_str());
    };
    const bool proxy = kind == Kind::Proxy;
    (proxy ? d.m_useProxyPreauth : d.m_useServerPreauth) = c.preauth;
    if (c.preauthScheme != 0) (proxy ? d.m_proxyPreauthScheme : d.m_serverPreauthScheme) = c.preauthScheme;
    (proxy ? d.m_proxyUserName : d.m_serverUserName) = resolve(c.user, rightUser);
    (proxy ? d.m_proxyPassword : d.m_serverPassword) = resolve(c.password, rightPassword);
    (proxy ? d.m_promptProxyDetails : d.m_promptServerDetails) = c.promptFlag;
    switch (c.prompt) {
        case Prompt::Base:
            break;
        case Prompt::FillIn: {
            auto asked = std::make_shared<int>(0);
            d.prompt = [&d, proxy, asked, user = CString(rightUser.c_str()), password = CString(rightPassword.c_str())](
                           DWORD&) {
                if (++*asked > 1) return false;
                (proxy ? d.m_proxyUserName : d.m_serverUserName) = user;
                (proxy ? d.m_proxyPassword : d.m_serverPassword) = password;
                return true;
            };
            break;
        }
        case Prompt::Refuse:
            d.prompt = [](DWORD& error) {
                error = ERROR_WINHTTP_LOGIN_FAILURE;
                return false;
            };
            break;
    }
}

// No text the downloader showed carries the secret.
inline void ExpectSecretNeverShown(const RecordingDownloader& d, const std::string& secret) {
    for (const std::vector<std::string>* texts : {&d.errors, &d.statuses}) {
        for (const std::string& text : *texts) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
}

inline std::string FirstError(const RecordingDownloader& d) { return d.errors.empty() ? "" : d.errors.front(); }
