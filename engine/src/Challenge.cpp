/*
 * Turns a 401 or 407 answer into the side that asked for credentials, reads the schemes on offer
 * and sets a user name and password for that side on the request, ready for the next send.
 */
#include "tolvarn2/engine/Challenge.h"
#include "tolvarn2/platform/HttpStatus.h"

#include <string>

namespace tolvarn2 {

namespace engine {

std::optional<ChallengeSide> ChallengeSideOf(DWORD status) {
    switch (status) {
        case HTTP_STATUS_DENIED:
            return ChallengeSide::Server;
        case HTTP_STATUS_PROXY_AUTH_REQ:
            return ChallengeSide::Proxy;
        default:
            return std::nullopt;
    }
}

bool QueryChallengeSchemes(HINTERNET request, DWORD& supported) {
    supported = 0;
    DWORD first = 0;
    DWORD target = 0;
    // The call also fills in the first scheme and the target, which are dropped here; callers get
    // just the set of schemes.
    return WinHttpQueryAuthSchemes(request, &supported, &first, &target) != FALSE;
}

bool SetChallengeCredentials(
    HINTERNET request, ChallengeSide side, DWORD scheme, const CString& userName, const CString& password) {
    const DWORD target = side == ChallengeSide::Proxy ? WINHTTP_AUTH_TARGET_PROXY : WINHTTP_AUTH_TARGET_SERVER;
    // A password that is not UTF-8 must not lose any byte on its way to the wire.
    return WinHttpSetCredentials(request, target, scheme, platform::WideFromBytes(userName.str()).c_str(),
               platform::WideFromBytes(password.str()).c_str(), nullptr) != FALSE;
}

}  // namespace engine

}  // namespace tolvarn2
