// How the session reaches the network: the environment's proxy settings, no proxy, or the
// named proxy, proven by what a private squid logs and by proxies that are not listening.
#include <gtest/gtest.h>

#include <chrono>

#include "AuthRoutes.h"
#include "ScopedEnvironment.h"
#include "WholeFiles.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/Pki.h"
#include "peers/Process.h"
#include "peers/Squid.h"
#include "peers/TempDir.h"
#include "tolvarn2/engine/EngineStrings.h"

using namespace tolvarn2;

using namespace std::chrono_literals;
using peers::PatternBytes;

namespace {

// Downloads the same file once per table row and proves the route it took from what the peers
// logged. A row gives the connection type, the proxy variables, the named proxy and the expected
// outcome; the loop sets the variables for one pass, runs a fresh RecordingDownloader and compares
// result, reports and target file. Squid, nginx and the target path outlive the passes, so log
// sizes are taken before each download and compared afterwards.
constexpr std::uint64_t kFileSize = 3000;

// Dead stands for a loopback port that no peer here is told to use, None for an empty address.
enum class Proxy { None, Squid, Dead };

struct ConnectionCase {
    const char* name;
    ConnectionType type;
    std::vector<std::pair<const char*, Proxy>> environment;
    Proxy named;  // m_proxyServer
    const char* noProxy;
    bool https;
    bool succeeds;
    bool throughSquid;
    std::string error;  // the start of the one report of a failure
};

TEST(ConnectionTypes, ProxyChoice) {
    const std::string deadProxy = "127.0.0.1:" + std::to_string(peers::FreePort());
    // Both spellings of the proxy variables go first, so a row with an empty environment really
    // runs without one. The scope opened in the loop nests inside this one and restores to it.
    ScopedEnvironment clean(NoProxyTrustingTestAuthority());
    peers::Nginx nginx;
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    nginx.PutFile("a.bin", kFileSize);
    peers::Squid squid(peers::ProxyAuth::Basic);
    ASSERT_TRUE(squid.Ok()) << squid.Error();
    peers::TempDir dir;
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    const std::string target = dir.File("target.bin");
    const auto address = [&](Proxy proxy) {
        return proxy == Proxy::Squid ? squid.ProxyUrl() : proxy == Proxy::Dead ? deadProxy : std::string();
    };

    const auto pre = ConnectionType::Preconfigured;
    const auto direct = ConnectionType::Direct;
    const auto named = ConnectionType::NamedProxy;
    const std::string cannotConnect = WinHttpErrorText(engine::IDS_CONNECT_ERROR, ERROR_WINHTTP_CANNOT_CONNECT).str();
    // The rows set a trap on the route that must not be taken. Where no_proxy applies, both
    // variables name the dead port, so success means they were bypassed. For the unknown type 5,
    // the environment and the named proxy both lead to the working squid, so the failure can't be
    // blamed on the proxy.
    const ConnectionCase cases[] = {
        {"preconfigured takes http_proxy", pre, {{"http_proxy", Proxy::Squid}}, Proxy::None, nullptr, false, true, true,
            {}},
        {"preconfigured takes https_proxy for https", pre, {{"https_proxy", Proxy::Squid}}, Proxy::None, nullptr, true,
            true, true, {}},
        {"preconfigured goes direct where no_proxy says", pre,
            {{"http_proxy", Proxy::Dead}, {"https_proxy", Proxy::Dead}}, Proxy::None, "127.0.0.1,localhost", false,
            true, false, {}},
        {"preconfigured with a proxy that is not listening fails", pre, {{"http_proxy", Proxy::Dead}}, Proxy::None,
            nullptr, false, false, false, cannotConnect},
        {"preconfigured with nothing set goes direct", pre, {}, Proxy::None, nullptr, false, true, false, {}},
        {"direct ignores the environment", direct, {{"http_proxy", Proxy::Dead}, {"https_proxy", Proxy::Dead}},
            Proxy::None, nullptr, false, true, false, {}},
        {"direct ignores the environment for https", direct,
            {{"http_proxy", Proxy::Dead}, {"https_proxy", Proxy::Dead}}, Proxy::None, nullptr, true, true, false, {}},
        {"named takes the given proxy over the environment", named, {{"http_proxy", Proxy::Dead}}, Proxy::Squid,
            nullptr, false, true, true, {}},
        {"named tunnels https through the given proxy", named, {{"https_proxy", Proxy::Dead}}, Proxy::Squid, nullptr,
            true, true, true, {}},
        {"named with a proxy that is not listening fails", named, {{"http_proxy", Proxy::Squid}}, Proxy::Dead, nullptr,
            false, false, false, cannotConnect},
        {"an unknown type opens nothing", static_cast<ConnectionType>(5), {{"http_proxy", Proxy::Squid}}, Proxy::Squid,
            nullptr, false, false, false, "An error occurred while attempting to download the file, Error:"},
    };
    for (const ConnectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScopedEnvironment::Change> changes;
        for (const auto& [name, proxy] : c.environment) changes.emplace_back(name, "http://" + address(proxy));
        if (c.noProxy != nullptr) changes.emplace_back("no_proxy", c.noProxy);
        // Ends with the pass, so one row's variables don't leak into the next.
        ScopedEnvironment environment(changes);

        ::unlink(target.c_str());
        const std::size_t proxied = squid.Accesses().size();
        const std::size_t served = nginx.Accesses().size();
        const std::string url =
            c.https ? nginx.HttpsUrl(peers::Tls::Good, "/files/a.bin") : nginx.HttpUrl("/files/a.bin");
        RecordingDownloader d;
        d.m_url = url.c_str();
        d.m_targetPath = target.c_str();
        d.m_connectionType = c.type;
        d.m_proxyServer = address(c.named).c_str();
        d.m_proxyPreauthScheme = WINHTTP_AUTH_SCHEME_BASIC;
        d.m_proxyUserName = squid.User().c_str();
        d.m_proxyPassword = squid.Password().c_str();
        EXPECT_EQ(d.Download(), c.succeeds) << FirstError(d);
        if (c.succeeds) {
            EXPECT_TRUE(d.errors.empty()) << FirstError(d);
            EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, kFileSize));
            EXPECT_GT(nginx.Accesses().size(), served);
        } else {
            // Must stop the test on a mismatch, because the next line reads errors[0].
            ASSERT_EQ(d.errors.size(), 1u);
            // rfind from position 0 matches at the start alone, which lets a row leave the tail of
            // the message open, as the unknown type does after "Error:".
            EXPECT_EQ(d.errors[0].rfind(c.error, 0), 0u) << d.errors[0];
            EXPECT_FALSE(PathExists(target));
            EXPECT_EQ(nginx.Accesses().size(), served);
        }
        if (c.throughSquid) {
            const auto accesses = WaitForGrantedAccess(squid, proxied);
            ASSERT_GT(accesses.size(), proxied);
            // A plain request reaches the proxy as GET; for https the proxy sees the CONNECT that
            // opens the tunnel.
            EXPECT_EQ(accesses.back().method, c.https ? "CONNECT" : "GET");
            EXPECT_EQ(accesses.back().status, 200);
        } else {
            // Holds for failures too: with the dead proxy named and http_proxy set to squid, an
            // unchanged count shows there was no fallback to the environment.
            EXPECT_EQ(squid.Accesses().size(), proxied);
        }
    }
}

}  // namespace
