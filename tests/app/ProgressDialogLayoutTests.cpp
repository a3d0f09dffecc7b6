// What the progress dialog shows on a real X server: a long file name's line and the bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <QWidget>
#include <string>

#include "DialogTesting.h"
#include "peers/Nginx.h"
#include "peers/TempDir.h"
#include "progress/CCorvanDlg2.h"
#include "progress/ProgressResources.h"

namespace {

using namespace std::chrono_literals;

// The "file from server" line as shown, and whether it fits its one line.
struct FileFromLine {
    std::string text;
    bool fits = false;
};

// Reads the line once the dialog is up, then cancels the download.
class ReadFileFrom : public CCorvanDlg2 {
public:
    INT_PTR DoModal() override {
        const dialogtest::Watchdog watchdog(20s, [this] { Abort(); });
        return CCorvanDlg2::DoModal();
    }
    FileFromLine m_line;

protected:
    BOOL OnInitDialog() override {
        const BOOL result = CCorvanDlg2::OnInitDialog();
        const QString shown = QString::fromStdString(dialogtest::ControlText(*this, progress::IDC_FILE_FROM));
        for (QWidget* window : QApplication::topLevelWidgets()) {
            for (const QLabel* label : window->findChildren<QLabel*>()) {
                if (label->text() != shown) continue;
                m_line = {shown.toStdString(), label->fontMetrics().horizontalAdvance(shown) <= label->width()};
            }
        }
        GetDlgItem(IDCANCEL)->PostMessage(BM_CLICK);
        return result;
    }
};

TEST(ProgressDialogLayout, ALongFileNameIsShortenedInItsMiddleSoTheServerStaysInView) {
    peers::Nginx nginx;
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    peers::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string longName = "the-beginning-of-a-very-long-name-" + std::string(120, 'x') + "-and-its-end.bin";
    const struct {
        std::string name;
        bool shortened;
    } cases[] = {{"short.bin", false}, {longName, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nginx.PutFile(c.name, 1u << 20);
        const dialogtest::MessageBoxes boxes;
        ReadFileFrom dialog;
        dialog.m_url = nginx.HttpUrl("/slow/" + c.name).c_str();
        dialog.m_targetPath = dir.File(c.name).c_str();
        dialog.DoModal();
        const std::string& text = dialog.m_line.text;
        EXPECT_TRUE(dialog.m_line.fits) << text;
        const std::string from = " from 127.0.0.1";
        ASSERT_GT(text.size(), from.size());
        EXPECT_EQ(text.substr(text.size() - from.size()), from);
        if (c.shortened) {
            EXPECT_EQ(text.rfind("the-beginning", 0), 0u) << text;
            EXPECT_NE(text.find("\u2026"), std::string::npos) << text;
            EXPECT_NE(text.find("-end.bin from"), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, c.name + from);
        }
    }
}

}  // namespace
