// The file field's folder for a user who has no Downloads folder yet.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QMetaObject>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DialogTesting.h"
#include "ScriptedSettings.h"
#include "peers/TempDir.h"

namespace {

// Whether the window system has made the dialog the active window, which a focus change
// in it needs to reach its controls.
bool Active(const CWnd& dialog) {
    // Matching goes by window title, so the answer is false while no window is active or while one
    // with another caption is. The widgets are looked at inside RunOnUiThread, since the caller is
    // the user's thread and Qt's widgets belong to the UI thread.
    const QString caption = QString::fromStdString(dialogtest::WindowText(dialog));
    bool active = false;
    dialogtest::RunOnUiThread([&] {
        active = QApplication::activeWindow() != nullptr && QApplication::activeWindow()->windowTitle() == caption;
    });
    return active;
}

// A user's home with no user-dirs entry, for the time of a test.
class DownloadsFolderTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.Ok() && m_config.Ok());
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = getenv(name);
            // Copied into a string, because a later setenv may leave getenv's pointer stale. An
            // empty optional marks a variable that was not set at all, which TearDown unsets
            // instead of setting it to nothing.
            m_saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("HOME", m_home.Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", m_config.Path().c_str(), 1);
    }
    // gtest runs this even when the assertion in SetUp has failed; m_saved is then still empty and
    // the environment stays untouched.
    void TearDown() override {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

    peers::TempDir m_home;
    peers::TempDir m_config;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(DownloadsFolderTest, AMissingDownloadsFolderIsMadeAndTheChooserOpensInIt) {
    const std::string downloads = m_home.File("Downloads");
    const struct {
        const char* name;
        bool blocked;  // a file of that name stands where the folder would be made
        std::string folder;
    } cases[] = {
        {"no Downloads folder", false, downloads},
        {"a file named Downloads", true, m_home.Path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left a folder here, and the blocking file could not be written
        // under the name of a standing folder.
        std::filesystem::remove_all(downloads);
        if (c.blocked) std::ofstream(downloads) << "not a folder\n";
        std::string field;
        std::string proposed;
        std::unique_ptr<dialogtest::UserThread> user;
        ScriptedSettings dialog([&](ScriptedSettings& d) {
            user = std::make_unique<dialogtest::UserThread>([&] {
                dialogtest::WaitUntil([&] { return Active(d); });
                d.GetDlgItem(app::IDC_URL)->SetFocus();
                d.Type(app::IDC_URL, "http://h/files/report.pdf");
                // The file field is filled when the URL field loses the focus, so the URL field
                // must really have it before the next SetFocus takes it away.
                dialogtest::WaitUntil([&] { return dialogtest::FocusedControlId() == app::IDC_URL; });
                d.GetDlgItem(app::IDC_SERVER_USER)->SetFocus();
                dialogtest::WaitUntil([&] { return !dialogtest::ControlText(d, app::IDC_FILE).empty(); });
                field = dialogtest::ControlText(d, app::IDC_FILE);
                d.Click(app::IDC_CHOOSE_FILE);
                d.EndDialog(IDCANCEL);
            });
            // The script returns while the user's thread goes on working the open dialog; that
            // thread's EndDialog closes it.
            return 0;
        });
        dialog.m_whileChoosing = [&] {
            proposed = dialogtest::ProposedPathOfFileChooser();
            dialogtest::ChooseInFileChooser("");
        };
        dialog.DoModal();
        // The thread writes field, so it is read only after the join.
        user->Join();
        EXPECT_EQ(field, c.folder + "/report.pdf");
        // This tells most in the first case, where the folder was removed above; in the blocked
        // case the home folder was there already.
        EXPECT_TRUE(std::filesystem::is_directory(c.folder));
        EXPECT_EQ(proposed, c.folder + "/report.pdf");
    }
}

}  // namespace
