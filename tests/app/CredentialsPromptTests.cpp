// The application's progress dialog asks for the credentials a server (401) or a proxy
// (407) wants, against Apache and squid.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DialogTesting.h"
#include "app/AppResources.h"
#include "app/CCredentialsDlg.h"
#include "app/CTolvarnProgressDlg.h"
#include "peers/Apache.h"
#include "peers/PatternBytes.h"
#include "peers/Squid.h"
#include "peers/TempDir.h"

namespace {

using dialogtest::MessageBoxes;

// Used both for the files put on the server and for the bytes expected on disk, so the two cannot
// drift apart.
constexpr std::size_t kSize = 100000;

// What the user does with one question.
struct Answer {
    // Ok fills in both fields and confirms, Cancel dismisses the question, and AbortMeanwhile ends
    // the download itself while the question is still open. Only Ok uses the name and password.
    enum class Action { Ok, Cancel, AbortMeanwhile } action;
    std::string userName;
    std::string password;
};

// Answers each question as the next answer says, from the user-interface thread once the
// question is on screen, and keeps the captions it was asked with.
class AnsweredProgress : public CTolvarnProgressDlg {
public:
    explicit AnsweredProgress(std::vector<Answer> answers) : m_answers(std::move(answers)) {
        // As the settings dialog hands them over by default.
        m_useServerPreauth = true;
        m_useProxyPreauth = true;
        m_serverPreauthScheme = WINHTTP_AUTH_SCHEME_BASIC;
        m_proxyPreauthScheme = WINHTTP_AUTH_SCHEME_BASIC;
        // Keeps the question about replacing a file out of the run, so that the credentials are
        // the only thing asked for.
        m_promptOverwrite = false;
    }

    const platform::MessageMap& GetMessageMap() const override {
        static const platform::MessageMap map(
            CTolvarnProgressDlg::GetMessageMap(), {
                                                      platform::MessageEntry(kAnswer, &AnsweredProgress::OnAnswer),
                                                  });
        return map;
    }

    INT_PTR DoModal() override {
        const dialogtest::Watchdog watchdog(std::chrono::seconds(20), [this] { Abort(); });
        return CTolvarnProgressDlg::DoModal();
    }

    // One entry per question, in order, including questions for which no answer was left.
    std::vector<std::string> m_captions;

protected:
    static constexpr UINT kAnswer = WM_APP + 3;

    INT_PTR AskCredentials(CCredentialsDlg& dialog) override {
        // Set before the message is posted, because OnAnswer dereferences it. It points to the
        // caller's dialog and is valid only during this call, hence the reset below.
        m_question = &dialog;
        // Posted, so it runs inside the question's own loop, once it is shown.
        PostMessage(kAnswer);
        const INT_PTR result = CTolvarnProgressDlg::AskCredentials(dialog);
        m_question = nullptr;
        return result;
    }

private:
    void OnAnswer() {
        CCredentialsDlg& dialog = *m_question;
        // Recorded before any answer is given, so cancelled and aborted questions are counted too.
        m_captions.push_back(dialogtest::WindowText(dialog));
        // A question beyond the script is cancelled so that the run does not wait for input; its
        // extra caption then makes the comparison in the test fail.
        if (m_next == m_answers.size()) return dialog.EndDialog(IDCANCEL);
        const Answer& answer = m_answers[m_next++];
        switch (answer.action) {
            case Answer::Action::Ok:
                dialogtest::SetControlText(dialog, app::IDC_CREDENTIALS_USER, answer.userName);
                dialogtest::SetControlText(dialog, app::IDC_CREDENTIALS_PASSWORD, answer.password);
                // Confirms through the button, so the dialog collects the fields as it would for a
                // user.
                dialog.GetDlgItem(IDOK)->SendMessage(BM_CLICK);
                break;
            case Answer::Action::Cancel:
                dialog.GetDlgItem(IDCANCEL)->SendMessage(BM_CLICK);
                break;
            case Answer::Action::AbortMeanwhile:
                // Called on the progress dialog, not on the question, which is still in its own
                // modal loop at this point.
                Abort();
                break;
        }
    }

    std::vector<Answer> m_answers;
    std::size_t m_next = 0;
    CCredentialsDlg* m_question = nullptr;
};

class CredentialsPromptTest : public testing::Test {
protected:
    // Both servers are started once and shared by the suite's tests. A failed start is only
    // stepped around here; SetUp reports it, and its fatal assertions keep the test body from
    // running.
    static void SetUpTestSuite() {
        s_apache = std::make_unique<peers::Apache>();
        s_squid = std::make_unique<peers::Squid>(peers::ProxyAuth::Basic);
        if (s_apache->Ok()) {
            s_apache->PutFile("basic/guarded.bin", kSize);
            s_apache->PutFile("open.bin", kSize);
        }
    }
    static void TearDownTestSuite() {
        // Releases the servers when the suite ends instead of leaving them to the destruction of
        // static objects.
        s_apache.reset();
        s_squid.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(s_apache->Ok()) << s_apache->Error();
        ASSERT_TRUE(s_squid->Ok()) << s_squid->Error();
        ASSERT_TRUE(m_dir.Ok()) << m_dir.Error();
    }

    static std::unique_ptr<peers::Apache> s_apache;
    static std::unique_ptr<peers::Squid> s_squid;
    peers::TempDir m_dir;
};

std::unique_ptr<peers::Apache> CredentialsPromptTest::s_apache;
std::unique_ptr<peers::Squid> CredentialsPromptTest::s_squid;

TEST_F(CredentialsPromptTest, TheServerOrProxyThatAsksGetsTheAnswer) {
    using Action = Answer::Action;
    const Answer server{Action::Ok, peers::Apache::kUser, peers::Apache::kPassword};
    const Answer proxy{Action::Ok, s_squid->User(), s_squid->Password()};
    // The right user with a wrong password, so the server has to refuse and ask a second time.
    const Answer wrong{Action::Ok, peers::Apache::kUser, "wrong"};
    const Answer cancel{Action::Cancel, "", ""};
    const Answer abort{Action::AbortMeanwhile, "", ""};
    const std::string serverCaption = "Log in to 127.0.0.1";
    const std::string proxyCaption = "Log in to the proxy " + s_squid->ProxyUrl();
    struct Case {
        const char* name;
        bool throughProxy;
        std::vector<Answer> answers;
        INT_PTR result;
        std::vector<std::string> captions;
    };
    // The captions also fix how often the user is asked: the wrong password expects the server's
    // caption twice, once for each answer.
    const Case cases[] = {
        {"server, answered", false, {server}, IDOK, {serverCaption}},
        {"server, a wrong password asked again", false, {wrong, server}, IDOK, {serverCaption, serverCaption}},
        {"server, cancelled", false, {cancel}, IDCANCEL, {serverCaption}},
        {"server, aborted while asking", false, {abort}, IDCANCEL, {serverCaption}},
        {"proxy, answered", true, {proxy}, IDOK, {proxyCaption}},
        {"proxy, cancelled", true, {cancel}, IDCANCEL, {proxyCaption}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh name, target0, target1 and so on, so a file saved by an earlier
        // case cannot satisfy or spoil a later check.
        const std::string target = m_dir.File("target" + std::to_string(n++));
        MessageBoxes boxes;
        AnsweredProgress dialog(c.answers);
        // Both prompts are on in every case, so the caption shows which side really asked.
        dialog.m_promptServerDetails = true;
        dialog.m_promptProxyDetails = true;
        if (c.throughProxy) {
            // The proxy cases fetch a file outside the guarded directory, so that only the proxy
            // wants a login; the direct cases fetch the guarded one, with no proxy involved.
            dialog.m_url = s_apache->Url("/open.bin").c_str();
            dialog.m_connectionType = ConnectionType::NamedProxy;
            dialog.m_proxyServer = s_squid->ProxyUrl().c_str();
        } else {
            dialog.m_url = s_apache->Url("/basic/guarded.bin").c_str();
            dialog.m_connectionType = ConnectionType::Direct;
        }
        dialog.m_targetPath = target.c_str();

        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(dialog.m_captions, c.captions);
        // A cancelled question is the quiet end: no message, no file.
        EXPECT_TRUE(boxes.Shown().empty());
        if (c.result == IDOK) {
            // Compared inside EXPECT_TRUE, so a mismatch does not print 100000 bytes from each
            // side.
            EXPECT_TRUE(ReadWholeFile(target) == peers::PatternBytes(0, kSize));
        } else {
            // Holds for the aborted case as well as the cancelled ones: not even an empty target
            // may be left behind.
            EXPECT_FALSE(std::filesystem::exists(target));
        }
    }
}

}  // namespace
