// With "Prompt For File Overwrites" ticked, replacing an existing file is asked about once:
// by the chooser when the file was chosen with "...", else by the download.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <fstream>
#include <string>
#include <vector>

#include "DialogTesting.h"
#include "ScriptedSettings.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/TempDir.h"

namespace {

// Answers Yes to each real question box (the chooser's own) while it lives, and counts them.
class YesToQuestions {
public:
    YesToQuestions() {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Another kind of modal widget gives a null box, and a box without a Yes button gives
            // a null button; both are left alone.
            QAbstractButton* yes = box != nullptr ? box->button(QMessageBox::Yes) : nullptr;
            if (yes == nullptr || !box->isVisible()) return;
            // Counted once for each box, since the click closes it and the next tick, 50 ms later,
            // no longer finds it as the active modal widget.
            ++m_asked;
            yes->click();
        });
        m_poll.start(50);
    }
    int Asked() const { return m_asked; }

private:
    QTimer m_poll;
    int m_asked = 0;
};

TEST(OverwriteOnce, TheChoosersAnswerCountsForTheDownload) {
    peers::Nginx nginx;
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    peers::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    nginx.PutFile("new.bin", 100000);
    // The two counters watch different askers: the chooser's own Qt box and the download's message
    // box. Each case expects one question in all, from the chooser when the file was picked there
    // and from the download when the path was typed.
    const struct {
        const char* name;
        bool chosen;  // with "...", else typed
        int chooserQuestions;
        std::vector<std::string> downloadQuestions;
    } cases[] = {
        {"chosen with the chooser", true, 1, {}},
        {"typed", false, 0, {"replace"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir.File("old" + std::to_string(n++) + ".bin");
        // The file has to exist beforehand, or there would be nothing to ask about; the numbered
        // name keeps the cases apart.
        std::ofstream(target) << "the old file\n";
        const YesToQuestions chooserQuestions;
        std::vector<std::string> downloadQuestions;
        const dialogtest::MessageBoxes boxes([&](const platform::MessageBoxRequest& request) {
            // The mask leaves only the kind of buttons, without icon or default button bits. Boxes
            // other than Yes/No are answered with OK and not counted.
            if ((request.type & MB_TYPEMASK) != MB_YESNO) return IDOK;
            downloadQuestions.push_back("replace");
            return IDYES;
        });
        ScriptedSettings dialog([&](ScriptedSettings& d) {
            d.Check(app::IDC_PROMPT_OVERWRITE, true);
            d.Type(app::IDC_URL, nginx.HttpUrl("/files/new.bin"));
            if (c.chosen) {
                d.Click(app::IDC_CHOOSE_FILE);
            } else {
                d.Type(app::IDC_FILE, target);
            }
            d.Click(app::IDC_DOWNLOAD);
            return IDCANCEL;
        });
        // Used only in the first case; typing the path opens no chooser.
        dialog.m_whileChoosing = [&] { dialogtest::ChooseInFileChooser(target); };
        dialog.DoModal();
        EXPECT_EQ(chooserQuestions.Asked(), c.chooserQuestions);
        EXPECT_EQ(downloadQuestions, c.downloadQuestions);
        EXPECT_EQ(dialog.m_results, std::vector<INT_PTR>{IDOK});
        // The old file holds 13 bytes of text, so a match with the 100000 pattern bytes proves
        // that it was really replaced.
        EXPECT_TRUE(ReadWholeFile(target) == peers::PatternBytes(0, 100000));
    }
}

}  // namespace
