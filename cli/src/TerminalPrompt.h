// Credentials asked for on the terminal, the password without echo.
#pragma once

#include "cli/CorvanDownloader.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/WinTypes.h"

#include <optional>

using namespace tolvarn2;

namespace cli {

class TerminalPrompt : public CredentialPrompt {
public:
    // A question in progress ends, unanswered, once cancelFd becomes readable.
    explicit TerminalPrompt(int cancelFd) : m_cancelFd(cancelFd) {}

    std::optional<Credentials> Ask(DWORD status, const CString& server) override;

private:
    int m_cancelFd;
};

}  // namespace cli
