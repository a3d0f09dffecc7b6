// console_download URL FILE: downloads URL into FILE with the Tolvarn2 engine, logs the
// status texts and the HTTP layer's steps on standard error, draws a progress line, and
// asks for credentials on the terminal when the server wants them.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include <tolvarn2/engine/CCorvaner2.h>
#include <tolvarn2/platform/Errors.h>

using namespace tolvarn2;

namespace {

class ConsoleDownloader : public CCorvaner2 {
public:
    std::string m_report;  // the error report, empty when there was none

protected:
    void SetStatus(const char* text) override { std::fprintf(stderr, "\n%s\n", text); }

    void OnStatusCallback(HINTERNET, DWORD status, LPVOID information, DWORD) override {
        // These notifications carry the host name or address as a wide string.
        if (status == WINHTTP_CALLBACK_STATUS_RESOLVING_NAME) {
            std::fprintf(stderr, "Resolving %s\n", CString(static_cast<LPCWSTR>(information)).GetString());
        } else if (status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER) {
            std::fprintf(stderr, "Connected to %s\n", CString(static_cast<LPCWSTR>(information)).GetString());
        }
    }

    void OnProgress(ULONGLONG received, bool lengthKnown, ULONGLONG total) override {
        const ULONGLONG done = m_resumeOffset + received;
        if (lengthKnown && total != 0) {
            std::cerr << '\r' << done * 100 / total << "% " << done << " of " << total << " bytes";
        } else {
            std::cerr << '\r' << done << " bytes";
        }
    }

    void OnWinHttpError(UINT stringId, DWORD error) override {
        m_report = WinHttpErrorText(stringId, error).GetString();
    }
    void OnHttpStatusError(UINT stringId, DWORD number) override {
        m_report = HttpStatusErrorText(stringId, number).GetString();
    }

    // Digest keeps the password off the wire; Basic only when nothing else is offered.
    DWORD ChooseAuthScheme(DWORD supportedSchemes) override {
        for (DWORD scheme : {WINHTTP_AUTH_SCHEME_DIGEST, WINHTTP_AUTH_SCHEME_BASIC}) {
            if ((supportedSchemes & scheme) != 0) return scheme;
        }
        return 0;
    }

    // Asks on the terminal, three times at most, for whichever side asked; without a
    // terminal the download ends quietly. The answer is applied here, since the engine has
    // already used its own turn with the earlier credentials.
    bool PromptForCredentials(DWORD& error) override {
        error = 0;
        if (++m_prompts > 3 || !isatty(STDIN_FILENO)) return false;
        engine::ChallengeSide side = engine::ChallengeSide::Server;
        DWORD scheme = 0;
        if (!ReadChallenge(side, scheme)) {
            error = GetLastError();
            return false;
        }
        if (scheme == 0) return false;
        const bool proxy = side == engine::ChallengeSide::Proxy;
        std::string user;
        std::string password;
        std::fprintf(stderr, "\n%s user name: ", proxy ? "Proxy" : "Server");
        if (!std::getline(std::cin, user)) return false;
        std::fprintf(stderr, "Password: ");
        if (!std::getline(std::cin, password)) return false;
        (proxy ? m_proxyUserName : m_serverUserName) = user.c_str();
        (proxy ? m_proxyPassword : m_serverPassword) = password.c_str();
        return proxy ? SetProxyCredentials(scheme) : SetServerCredentials(scheme);
    }

private:
    int m_prompts = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL FILE\n", argv[0]);
        return 2;
    }
    ConsoleDownloader downloader;
    downloader.m_url = argv[1];
    downloader.m_targetPath = argv[2];
    downloader.m_userAgent = "console_download";
    downloader.m_readBufferSize = 64 * 1024;
    const bool downloaded = downloader.Download();
    std::fputc('\n', stderr);
    if (!downloaded) {
        std::fprintf(stderr, "%s\n", downloader.m_report.empty() ? "Not downloaded" : downloader.m_report.c_str());
        return 1;
    }
    std::fprintf(stderr, "Downloaded %s\n", argv[2]);
    return 0;
}
