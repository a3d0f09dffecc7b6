// tolvarn2 as a native Wayland client of a private headless weston: the program starts and
// ends, and its dialogs run and are each a child of the window they belong to, as the
// compositor's own log of the protocol requests shows.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DesktopTestMain.h"
#include "DialogTesting.h"
#include "ScriptedSettings.h"
#include "app/CCredentialsDlg.h"
#include "app/CTolvarnProgressDlg.h"
#include "peers/Apache.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/TempDir.h"
#include "tolvarn2/platform/CWinApp.h"

using namespace tolvarn2;

namespace {

using namespace std::chrono_literals;

const std::string kSettingsCaption = "Demo app for CCorvanDlg2 / CCorvaner2";

// A top-level window as its client made it: every title it was given, and the window it
// was made a child of (an index into the same list), -1 for none.
struct Toplevel {
    std::string client;
    std::vector<std::string> titles;
    int parent = -1;
    bool drawn = false;  // the client attached a buffer to some surface after it was made
};

// The xdg_toplevel requests in weston's protocol log, in the order they came. Object ids are
// per client and come back after a destroy, so each id names the latest toplevel made with it.
std::vector<Toplevel> ToplevelsInLog(const std::string& logPath) {
    static const std::regex request(R"re(\[proto\] client (\S+) rq (\w+)@(\d+)\.(\w+)\((.*)\)\s*$)re");
    static const std::regex newToplevel(R"re(new id xdg_toplevel@(\d+))re");
    static const std::regex parentToplevel(R"re(^xdg_toplevel@(\d+)$)re");
    std::vector<Toplevel> toplevels;
    std::map<std::pair<std::string, std::string>, int> current;
    std::istringstream lines(desktoptest::ReadText(logPath));
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, request)) continue;
        const std::string client = m[1];
        const std::string interface = m[2];
        const std::string method = m[4];
        const std::string arguments = m[5];
        const auto found = current.find({client, m[3]});
        Toplevel* toplevel = interface == "xdg_toplevel" && found != current.end()
                                 ? &toplevels[static_cast<std::size_t>(found->second)]
                                 : nullptr;
        std::smatch argument;
        if (interface == "xdg_surface" && method == "get_toplevel" &&
            std::regex_search(arguments, argument, newToplevel)) {
            current[{client, argument[1]}] = static_cast<int>(toplevels.size());
            toplevels.push_back({client, {}, -1, false});
        } else if (toplevel != nullptr && method == "set_parent") {
            const bool named = std::regex_match(arguments, argument, parentToplevel);
            const auto parent = named ? current.find({client, argument[1]}) : current.end();
            toplevel->parent = parent != current.end() ? parent->second : -1;
        } else if (toplevel != nullptr && method == "set_title" && arguments.size() >= 2) {
            toplevel->titles.push_back(arguments.substr(1, arguments.size() - 2));
        } else if (toplevel != nullptr && method == "destroy") {
            current.erase(found);
        } else if (interface == "wl_surface" && method == "attach" && arguments.rfind("wl_buffer@", 0) == 0) {
            for (Toplevel& made : toplevels) made.drawn = made.drawn || made.client == client;
        }
    }
    return toplevels;
}

std::vector<Toplevel> Toplevels() { return ToplevelsInLog(desktoptest::TestWaylandDisplay()->ProtocolLog()); }

std::string FirstTitle(const std::vector<Toplevel>& toplevels, int index) {
    if (index < 0 || toplevels[static_cast<std::size_t>(index)].titles.empty()) return "(none)";
    return toplevels[static_cast<std::size_t>(index)].titles.front();
}

// What each toplevel made after the first `from` starts as, and the first title of its parent.
std::vector<std::pair<std::string, std::string>> ToplevelsAndParents(std::size_t from) {
    const std::vector<Toplevel> toplevels = Toplevels();
    std::vector<std::pair<std::string, std::string>> made;
    for (std::size_t i = from; i < toplevels.size(); ++i) {
        made.emplace_back(FirstTitle(toplevels, static_cast<int>(i)), FirstTitle(toplevels, toplevels[i].parent));
    }
    return made;
}

// Presses the default button of every real message box that comes up while it lives, from a
// bounded poll on the user-interface thread, and keeps their texts.
class MessageBoxPresser {
public:
    MessageBoxPresser() {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible() || box->defaultButton() == nullptr) return;
            m_texts.push_back(box->text().toStdString());
            box->defaultButton()->click();
        });
        m_poll.start(50);
    }
    const std::vector<std::string>& Texts() const { return m_texts; }

private:
    QTimer m_poll;
    std::vector<std::string> m_texts;
};

// The settings dialog as the program's main window, which the dialogs it opens belong to.
class MainSettings : public ScriptedSettings {
public:
    using ScriptedSettings::ScriptedSettings;
    INT_PTR DoModal() override {
        const dialogtest::Watchdog watchdog(30s, [this] { EndDialog(IDABORT); });
        AfxGetApp()->m_pMainWnd = this;
        const INT_PTR result = ScriptedSettings::DoModal();
        AfxGetApp()->m_pMainWnd = nullptr;
        return result;
    }

    // Set: the download is cancelled from a thread of the test once the body comes in.
    bool m_cancelDownload = false;

protected:
    INT_PTR RunProgressDialog(CCorvanDlg2& dialog) override {
        std::unique_ptr<dialogtest::UserThread> user;
        if (m_cancelDownload) {
            // The dialog's window is made on the user-interface thread after this starts, so
            // its handle is read there.
            user = std::make_unique<dialogtest::UserThread>([&dialog] {
                dialogtest::WaitUntil([&] {
                    std::string text;
                    dialogtest::RunOnUiThread([&] {
                        if (dialog.m_hWnd != nullptr) text = dialogtest::WindowText(dialog);
                    });
                    return text.find('%') != std::string::npos;
                });
                dialog.GetDlgItem(IDCANCEL)->SendMessage(BM_CLICK);
            });
        }
        const INT_PTR result = ScriptedSettings::RunProgressDialog(dialog);
        if (user) user->Join();
        return result;
    }
};

class WaylandTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(desktoptest::TestWaylandDisplay(), nullptr);
        ASSERT_TRUE(m_dir.Ok()) << m_dir.Error();
        m_before = Toplevels().size();
    }

    peers::TempDir m_dir;
    std::size_t m_before = 0;
};

TEST_F(WaylandTest, TheProgramStartsAsANativeClientDrawsAndEndsOnATerminationSignal) {
    EXPECT_EQ(QGuiApplication::platformName().toStdString(), "wayland");
    peers::TempDir home;
    ASSERT_TRUE(home.Ok());
    peers::Environment environment = desktoptest::TestWaylandDisplay()->Environment();
    environment.insert(
        environment.end(), {{"HOME", home.Path()}, {"XDG_RUNTIME_DIR", home.Path()}, {"QT_QPA_PLATFORM", ""},
                               {"XDG_SESSION_TYPE", ""}, {"LSAN_OPTIONS", "suppressions=" TOLVARN_LSAN_SUPPRESSIONS}});
    peers::Process app({TOLVARN2_EXECUTABLE}, environment, m_dir.File("tolvarn2.log"));
    bool drawn = false;
    for (auto waited = 0ms; waited < 15s && !drawn && app.Running(); waited += 100ms) {
        std::this_thread::sleep_for(100ms);
        const std::vector<Toplevel> toplevels = Toplevels();
        for (std::size_t i = m_before; i < toplevels.size(); ++i) {
            drawn = drawn || (FirstTitle(toplevels, static_cast<int>(i)) == kSettingsCaption && toplevels[i].drawn &&
                                 toplevels[i].parent == -1);
        }
    }
    EXPECT_TRUE(drawn) << "no settings window drawn; tolvarn2 said: "
                       << desktoptest::ReadText(m_dir.File("tolvarn2.log"));
    // Some time on screen, in which a fault at the first paint would have shown.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(app.Running()) << "exit " << app.ExitCode().value_or(-1) << "; "
                               << desktoptest::ReadText(m_dir.File("tolvarn2.log"));
    kill(app.Pid(), SIGTERM);
    EXPECT_EQ(app.Wait(10s), 128 + SIGTERM) << desktoptest::ReadText(m_dir.File("tolvarn2.log"));
}

TEST_F(WaylandTest, DownloadCancelAndMessageBoxesBelongToTheSettingsWindow) {
    peers::Nginx nginx;
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    nginx.PutFile("small.bin", 200000);
    nginx.PutFile("big.bin", 4u << 20);
    const std::string small = m_dir.File("small.bin");
    const std::string big = m_dir.File("big.bin");

    MessageBoxPresser boxes;
    MainSettings settings([&](ScriptedSettings& d) {
        d.Click(IDOK);  // no URL yet: a message box, and the dialog stays
        d.Type(app::IDC_URL, nginx.HttpUrl("/files/small.bin"));
        d.Type(app::IDC_FILE, small);
        d.Click(app::IDC_DOWNLOAD);
        static_cast<MainSettings&>(d).m_cancelDownload = true;
        d.Type(app::IDC_URL, nginx.HttpUrl("/slow/big.bin"));
        d.Type(app::IDC_FILE, big);
        d.Click(app::IDC_DOWNLOAD);
        return IDCANCEL;
    });
    EXPECT_EQ(settings.DoModal(), IDCANCEL);

    EXPECT_EQ(settings.m_results, (std::vector<INT_PTR>{IDOK, IDCANCEL}));
    EXPECT_EQ(boxes.Texts(),
        (std::vector<std::string>{"Please enter a non-empty URL to download", "File has been downloaded"}));
    EXPECT_TRUE(ReadWholeFile(small) == peers::PatternBytes(0, 200000));
    EXPECT_FALSE(std::filesystem::exists(big));
    const std::vector<std::pair<std::string, std::string>> expected{
        {kSettingsCaption, "(none)"},
        {kSettingsCaption, kSettingsCaption},  // the message box
        {"File Download", kSettingsCaption},
        {kSettingsCaption, kSettingsCaption},  // "File has been downloaded"
        {"File Download", kSettingsCaption},
    };
    EXPECT_EQ(ToplevelsAndParents(m_before), expected);
}

// Whether the window with this caption is on the screen, and so has been painted.
bool OnScreen(const CWnd& window) {
    const QString caption = QString::fromStdString(dialogtest::WindowText(window));
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const QWindow* handle = widget->windowHandle();
        if (widget->windowTitle() == caption && handle != nullptr && handle->isExposed()) return true;
    }
    return false;
}

// Answers the question for credentials once it is on the screen, with the server's.
class AnsweredProgress : public CTolvarnProgressDlg {
public:
    const platform::MessageMap& GetMessageMap() const override {
        static const platform::MessageMap map(
            CTolvarnProgressDlg::GetMessageMap(), {
                                                      platform::MessageEntry(kAnswer, &AnsweredProgress::OnAnswer),
                                                  });
        return map;
    }
    INT_PTR DoModal() override {
        const dialogtest::Watchdog watchdog(20s, [this] { Abort(); });
        return CTolvarnProgressDlg::DoModal();
    }

    int m_questions = 0;

protected:
    static constexpr UINT kAnswer = WM_APP + 3;

    INT_PTR AskCredentials(CCredentialsDlg& dialog) override {
        m_question = &dialog;
        PostMessage(kAnswer);
        const INT_PTR result = CTolvarnProgressDlg::AskCredentials(dialog);
        m_question = nullptr;
        return result;
    }

private:
    void OnAnswer() {
        if (!OnScreen(*m_question)) {
            QTimer::singleShot(20, [this] { PostMessage(kAnswer); });
            return;
        }
        ++m_questions;
        dialogtest::SetControlText(*m_question, app::IDC_CREDENTIALS_USER, peers::Apache::kUser);
        dialogtest::SetControlText(*m_question, app::IDC_CREDENTIALS_PASSWORD, peers::Apache::kPassword);
        m_question->GetDlgItem(IDOK)->SendMessage(BM_CLICK);
    }

    CCredentialsDlg* m_question = nullptr;
};

TEST_F(WaylandTest, TheCredentialsPromptBelongsToTheProgressDialog) {
    peers::Apache apache;
    ASSERT_TRUE(apache.Ok()) << apache.Error();
    apache.PutFile("basic/guarded.bin", 100000);
    const std::string target = m_dir.File("guarded.bin");
    AnsweredProgress dialog;
    dialog.m_url = apache.Url("/basic/guarded.bin").c_str();
    dialog.m_targetPath = target.c_str();
    dialog.m_connectionType = ConnectionType::Direct;
    dialog.m_promptServerDetails = true;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.m_questions, 1);
    EXPECT_TRUE(ReadWholeFile(target) == peers::PatternBytes(0, 100000));
    const std::vector<std::pair<std::string, std::string>> expected{
        {"File Download", "(none)"},
        {"Log in to 127.0.0.1", "File Download"},
    };
    EXPECT_EQ(ToplevelsAndParents(m_before), expected);
}

}  // namespace
