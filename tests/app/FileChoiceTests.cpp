// The file field's helpers: the "..." chooser and the name a URL proposes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "DialogTesting.h"
#include "ScriptedSettings.h"
#include "peers/TempDir.h"

namespace {

// The name is the last path segment with its escapes decoded and without query or fragment:
// "h/report.pdf?x=1#top" gives "report.pdf", and the missing scheme does no harm. An empty result
// means that nothing is proposed, as for a path ending in a slash, for ".." and for a scheme such
// as ftp.
TEST(FileChoice, TheUrlProposesTheFileNameItEndsIn) {
    const struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://h/files/setup.exe", "setup.exe"},
        {"http://h/files/a%20b.txt", "a b.txt"},
        {"h/report.pdf?x=1#top", "report.pdf"},
        {"http://h/files/", ""},
        {"http://h", ""},
        {"http://h/a%2Fb", ""},  // an escaped slash would leave the folder
        {"http://h/..", ""},
        {"not a url at all", ""},
        {"ftp://h/f.bin", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(app::FileNameOfUrl(c.url).str(), c.name) << c.url;
}

// The user's Downloads folder, as the XDG user directories of a private configuration name it.
class FileChoiceTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_config.Ok() && m_dir.Ok());
        m_downloads = m_dir.File("Downloads here");
        std::filesystem::create_directory(m_downloads);
        // The path is quoted as the user-dirs format wants it, and the space in "Downloads here"
        // shows that such a folder is read whole. The temporary stream is closed at the end of the
        // statement, so the file is complete before a dialog looks for it.
        std::ofstream(m_config.File("user-dirs.dirs")) << "XDG_DOWNLOAD_DIR=\"" << m_downloads << "\"\n";
        const char* previous = std::getenv("XDG_CONFIG_HOME");
        // Kept as a copy, since the setenv below may invalidate the pointer; m_hadConfig tells a
        // variable that was unset from one that was set but empty.
        m_previousConfig = previous != nullptr ? previous : "";
        m_hadConfig = previous != nullptr;
        setenv("XDG_CONFIG_HOME", m_config.Path().c_str(), 1);
    }
    void TearDown() override {
        if (m_hadConfig) {
            setenv("XDG_CONFIG_HOME", m_previousConfig.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }

    peers::TempDir m_config;
    peers::TempDir m_dir;
    std::string m_downloads;
    std::string m_previousConfig;
    bool m_hadConfig = false;
};

// Only an empty field is filled: "a%20b.txt" becomes "a b.txt" in the Downloads folder, while a
// path typed before stays, and a URL without a name leaves the field empty.
TEST_F(FileChoiceTest, AnEmptyFileFieldGetsTheUrlsNameInDownloadsWhenTheUrlFieldIsLeft) {
    const struct {
        const char* name;
        std::string url;
        std::string file;
        std::string after;
    } cases[] = {
        {"empty field", "http://h/files/a%20b.txt", "", m_downloads + "/a b.txt"},
        {"a field already filled", "http://h/files/a.txt", "/tmp/mine.bin", "/tmp/mine.bin"},
        {"a URL without a name", "http://h/files/", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string after;
        std::unique_ptr<dialogtest::UserThread> user;
        ScriptedSettings dialog([&](ScriptedSettings& d) {
            // From a thread of its own, so the window system's activation and focus
            // events are handled between the steps, as between a user's keys.
            user = std::make_unique<dialogtest::UserThread>([&] {
                d.GetDlgItem(app::IDC_URL)->SetFocus();
                d.Type(app::IDC_URL, c.url);
                d.Type(app::IDC_FILE, c.file);
                dialogtest::WaitUntil([&] { return dialogtest::FocusedControlId() == app::IDC_URL; });
                d.GetDlgItem(app::IDC_SERVER_USER)->SetFocus();
                // The field is filled by an event that follows the change of focus, so the
                // expected text is waited for, up to two seconds. What the field holds after that
                // is read afresh, and a mismatch shows in the comparison with its real text.
                dialogtest::WaitUntil(
                    [&] { return dialogtest::ControlText(d, app::IDC_FILE) == c.after; }, std::chrono::seconds(2));
                after = dialogtest::ControlText(d, app::IDC_FILE);
                d.EndDialog(IDCANCEL);
            });
            return 0;
        });
        dialog.DoModal();
        user->Join();
        EXPECT_EQ(after, c.after);
    }
}

// Folder and name are chosen separately. With old.bin in the field and a URL ending in
// "a%20b.txt", the field gives the folder and the URL the name "a b.txt"; with an empty field the
// folder is Downloads; with a URL that names nothing, the field's own path is proposed unchanged.
// Cancel must leave the field as it was.
TEST_F(FileChoiceTest, TheChooserStartsInTheFieldsFolderOrDownloadsWithTheUrlsName) {
    const std::string chosen = m_dir.File("chosen.bin");
    const struct {
        const char* name;
        std::string url;
        std::string file;
        std::string proposed;
        std::string choice;  // empty: Cancel
        std::string after;
    } cases[] = {
        {"empty field", "https://h/files/setup.exe", "", m_downloads + "/setup.exe", chosen, chosen},
        {"a field with a folder", "http://h/a%20b.txt", m_dir.File("old.bin"), m_dir.File("a b.txt"), "",
            m_dir.File("old.bin")},
        {"a URL without a name", "http://h/", m_dir.File("old.bin"), m_dir.File("old.bin"), chosen, chosen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string proposed;
        std::string after;
        // Stays false if the chooser never comes up, so the test cannot pass without it.
        bool answered = false;
        ScriptedSettings dialog([&](ScriptedSettings& d) {
            d.Type(app::IDC_URL, c.url);
            d.Type(app::IDC_FILE, c.file);
            d.Click(app::IDC_CHOOSE_FILE);
            // Read right after the click, so this relies on Click returning only when the chooser
            // has been answered.
            after = dialogtest::ControlText(d, app::IDC_FILE);
            return IDCANCEL;
        });
        // Runs while the chooser is open, the only time at which its proposed path can be read;
        // the answer comes second because it closes the chooser.
        dialog.m_whileChoosing = [&] {
            proposed = dialogtest::ProposedPathOfFileChooser();
            answered = dialogtest::ChooseInFileChooser(c.choice);
        };
        dialog.DoModal();
        EXPECT_TRUE(answered);
        EXPECT_EQ(proposed, c.proposed);
        EXPECT_EQ(after, c.after);
    }
}

}  // namespace
