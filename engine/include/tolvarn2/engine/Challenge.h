// Answering a 401 or 407: which side asks, the schemes it offers, and the credentials
// set for that side. The engine's procedure and hosts that ask the user share these.
#pragma once

#include <optional>

#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/winhttp.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

namespace engine {

// The server asks with 401, a proxy with 407 (RFC 9110 15.5.2, 15.5.8).
enum class ChallengeSide { Server, Proxy };

// The side that status asks for credentials; none when it asks for none.
std::optional<ChallengeSide> ChallengeSideOf(DWORD status);

// The WINHTTP_AUTH_SCHEME_* bits the challenge of the request's answer offers; false with
// the code in GetLastError.
bool QueryChallengeSchemes(HINTERNET request, DWORD& supported);

// Sets the user name and password for side and scheme on the request, every byte as given;
// false with the code in GetLastError.
bool SetChallengeCredentials(
    HINTERNET request, ChallengeSide side, DWORD scheme, const CString& userName, const CString& password);

}  // namespace engine

}  // namespace tolvarn2
#pragma GCC visibility pop
