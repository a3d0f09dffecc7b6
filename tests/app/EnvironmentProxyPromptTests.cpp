// The credentials question for a proxy that the user's environment names, against squid.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DialogTesting.h"
#include "app/AppResources.h"
#include "app/CCredentialsDlg.h"
#include "app/CTolvarnProgressDlg.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/Squid.h"
#include "peers/TempDir.h"

namespace {

using namespace std::chrono_literals;

// Answers the question with squid's credentials once it is up and keeps its caption.
class ProxyQuestion : public CTolvarnProgressDlg {
public:
    ProxyQuestion(std::string user, std::string password) : m_user(std::move(user)), m_password(std::move(password)) {}
    // The map is chained to the base dialog's, so its own messages are still handled and kAnswer
    // is added to them.
    const platform::MessageMap& GetMessageMap() const override {
        static const platform::MessageMap map(
            CTolvarnProgressDlg::GetMessageMap(), {platform::MessageEntry(kAnswer, &ProxyQuestion::OnAnswer)});
        return map;
    }
    INT_PTR DoModal() override {
        // A download or question that hangs is aborted after 20 seconds, so the test fails on its
        // result instead of blocking the run.
        const dialogtest::Watchdog watchdog(20s, [this] { Abort(); });
        return CTolvarnProgressDlg::DoModal();
    }
    std::vector<std::string> m_captions;

protected:
    static constexpr UINT kAnswer = WM_APP + 7;
    // The message is posted before the base call, because that call returns only once the question
    // is answered. It waits in the queue until the question's own message loop takes it, and
    // OnAnswer then finds the controls in place. The pointer is set first, as OnAnswer works
    // through it.
    INT_PTR AskCredentials(CCredentialsDlg& dialog) override {
        m_question = &dialog;
        PostMessage(kAnswer);
        return CTolvarnProgressDlg::AskCredentials(dialog);
    }

private:
    void OnAnswer() {
        // The caption is taken before the click on OK, which closes the question.
        m_captions.push_back(dialogtest::WindowText(*m_question));
        dialogtest::SetControlText(*m_question, app::IDC_CREDENTIALS_USER, m_user);
        dialogtest::SetControlText(*m_question, app::IDC_CREDENTIALS_PASSWORD, m_password);
        m_question->GetDlgItem(IDOK)->SendMessage(BM_CLICK);
    }

    std::string m_user;
    std::string m_password;
    CCredentialsDlg* m_question = nullptr;
};

// Sets the variables for the time of a test; an empty value unsets.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& variables) {
        // The entries are applied in the order given, so a name that comes twice ends with its
        // last value.
        for (const auto& [name, value] : variables) {
            const char* old = getenv(name.c_str());
            m_saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST(EnvironmentProxyPrompt, TheQuestionNamesTheProxyTheEnvironmentGives) {
    peers::Nginx nginx;
    peers::Squid squid(peers::ProxyAuth::Basic);
    peers::TempDir dir;
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    ASSERT_TRUE(squid.Ok()) << squid.Error();
    ASSERT_TRUE(dir.Ok());
    nginx.PutFile("open.bin", 100000);
    const std::string proxy = squid.ProxyUrl();  // host:port
    const struct {
        const char* name;
        std::string variable;
        std::string value;
        std::string caption;
    } cases[] = {
        {"http_proxy", "http_proxy", proxy, "Log in to the proxy " + proxy},
        {"ALL_PROXY as a URL", "ALL_PROXY", "http://" + proxy, "Log in to the proxy http://" + proxy},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything is cleared first and the case's own variable is set last. In the second case
        // ALL_PROXY is unset by the third entry and then set to the proxy's URL by the last; the
        // other way round it would end unset. Clearing no_proxy keeps an inherited exception from
        // sending the download past squid.
        const ScopedEnvironment environment({{"http_proxy", ""}, {"all_proxy", ""}, {"ALL_PROXY", ""}, {"no_proxy", ""},
            {"NO_PROXY", ""}, {c.variable, c.value}});
        const dialogtest::MessageBoxes boxes;
        // A new name for each case, open0.bin and then open1.bin, so the bytes compared below
        // cannot be those of the case before.
        const std::string target = dir.File("open" + std::to_string(n++) + ".bin");
        ProxyQuestion dialog(squid.User(), squid.Password());
        dialog.m_url = nginx.HttpUrl("/files/open.bin").c_str();
        dialog.m_targetPath = target.c_str();
        dialog.m_connectionType = ConnectionType::Preconfigured;
        dialog.m_promptProxyDetails = true;
        EXPECT_EQ(dialog.DoModal(), IDOK);
        // The whole list is compared, so a second question, as after refused credentials, fails
        // the test as much as a wrong caption does.
        EXPECT_EQ(dialog.m_captions, std::vector<std::string>{c.caption});
        EXPECT_TRUE(ReadWholeFile(target) == peers::PatternBytes(0, 100000));
    }
}

}  // namespace
