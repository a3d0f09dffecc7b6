#include "Settings.h"
#include "cli/CommandLine.h"
#include "tolvarn2/engine/CCorvaner2.h"
#include "tolvarn2/platform/CString.h"

#include <algorithm>
#include <optional>

using namespace tolvarn2;

namespace cli {
namespace {

constexpr DWORD kFastBufferSize = 256 * 1024;
constexpr double kMinLimitedBufferSize = 1024.0;
constexpr double kMaxLimitedBufferSize = 16 * 1024.0;

}  // namespace

DWORD ReadBufferSize(const Options& options) {
    if (options.bufferSize) return *options.bufferSize;
    const double limit = options.limitRateKbps.value_or(0.0);
    if (limit <= 0.0) return kFastBufferSize;
    // The limit in bytes per millisecond, times 5 ms: each read is a step of the target's
    // size, and any second can hold one step too many or too few, so steps this small keep
    // every second within about 0.5 % of the limit.
    return static_cast<DWORD>(std::clamp(limit * 5.0, kMinLimitedBufferSize, kMaxLimitedBufferSize));
}

bool NamesAFile(const std::string& name) { return name != "" && name != "/" && name != "." && name != ".."; }

void ApplyOptions(const Options& options, const Resolved& resolved, CCorvaner2& engine) {
    engine.m_url = resolved.url.c_str();
    engine.m_targetPath = resolved.target.c_str();
    engine.m_downloadWithoutFile = resolved.target.empty();
    engine.m_resumeOffset = resolved.resumeOffset;
    // corvan asks about an existing target itself, before the download starts.
    engine.m_promptOverwrite = false;
    // What a failed or interrupted download received stays, so that -c finishes it.
    engine.m_keepPartialFile = true;
    // What an overwrite received stays too, so that a retry goes on in it; corvan removes it
    // once no retry will.
    engine.m_keepPartialReplacement = true;
    engine.m_replacementToResume = resolved.replacement.c_str();
    // Kilobytes per second are bytes per millisecond, as the settings dialog stores them.
    engine.m_speedLimit = options.limitRateKbps.value_or(0.0);
    engine.m_readBufferSize = ReadBufferSize(options);

    if (options.server) {
        engine.m_serverUserName = options.server->userName.c_str();
        engine.m_serverPassword = resolved.serverPassword.c_str();
    }
    if (options.proxy) {
        engine.m_proxyUserName = options.proxy->userName.c_str();
        engine.m_proxyPassword = resolved.proxyPassword.c_str();
    }
    if (options.proxyServer) {
        engine.m_connectionType = ConnectionType::NamedProxy;
        engine.m_proxyServer = options.proxyServer->c_str();
    } else if (options.direct) {
        engine.m_connectionType = ConnectionType::Direct;
    } else {
        engine.m_connectionType = ConnectionType::Preconfigured;
    }
    engine.m_serverPreauthScheme = options.serverScheme;
    engine.m_proxyPreauthScheme = options.proxyScheme;
    engine.m_useServerPreauth = options.serverPreauth;
    engine.m_useProxyPreauth = options.proxyPreauth;

    engine.m_noRedirect = !options.followRedirects;
    if (options.referrer) engine.m_referrer = options.referrer->c_str();
    if (options.acceptTypes) engine.m_acceptTypes = options.acceptTypes->c_str();
    if (options.userAgent) engine.m_userAgent = options.userAgent->c_str();
    if (options.verb) engine.m_verb = options.verb->c_str();
    // Unless a version is named, HTTP/2 is offered in the TLS handshake, with HTTP/1.1
    // where the server lacks it; plain HTTP stays HTTP/1.1.
    engine.m_offerHttp2 = !options.httpVersion || options.httpVersion == "HTTP/2";
    if (options.httpVersion && options.httpVersion != "HTTP/2") engine.m_httpVersion = options.httpVersion->c_str();

    engine.m_ignoreUnknownCA = options.ignoreUnknownCa;
    engine.m_ignoreWrongUsage = options.ignoreWrongUsage;
    engine.m_ignoreCertCNInvalid = options.ignoreCnInvalid;
    engine.m_ignoreCertDateInvalid = options.ignoreDateInvalid;
}

}  // namespace cli
