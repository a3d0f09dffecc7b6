/*
 * Turns a request for credentials into two terminal questions, name then password, and returns
 * none once either goes unanswered.
 */
#include "TerminalPrompt.h"

#include "Terminal.h"
#include "cli/CommandLine.h"
#include "tolvarn2/platform/HttpStatus.h"

#include <string>
#include <type_traits>
#include <utility>

using namespace tolvarn2;

namespace cli {

std::optional<Credentials> TerminalPrompt::Ask(DWORD status, const CString& server) {
    std::string who = status == HTTP_STATUS_PROXY_AUTH_REQ ? "The proxy" : "The server";
    if (!server.IsEmpty()) who += " " + server.str();
    WriteAll(2, who + " asks for a user name and password (" + std::to_string(status) + ").\n");
    std::optional<std::string> userName = cli::Ask("User name: ", true, m_cancelFd);
    // Enter alone declines, and the password is then not asked for.
    if (!userName || userName->empty()) return std::nullopt;
    std::optional<std::string> password = cli::Ask("Password: ", false, m_cancelFd);
    // An empty password still counts as an answer; only end of input, a failed read or cancelFd
    // gives none.
    if (!password) return std::nullopt;
    return Credentials{std::move(*userName), std::move(*password)};
}

}  // namespace cli
