// What the progress dialog shows on a real X server: a long file name's line and the bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QStyle>
#include <QStyleFactory>
#include <QThread>
#include <QWidget>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DialogTesting.h"
#include "peers/Nginx.h"
#include "peers/TempDir.h"
#include "tolvarn2/platform/CDialog.h"
#include "tolvarn2/progress/CCorvanDlg2.h"
#include "tolvarn2/progress/ProgressResources.h"

using namespace tolvarn2;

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

// The progress dialog's window without a download, its bar in the given style set to each
// percentage in turn; for each, how many columns of the bar differ from the empty bar.
class BarAtPercentages : public CDialog {
public:
    BarAtPercentages(const QString& style, std::vector<int> percentages)
        : CDialog(progress::IDD_PROGRESS), m_style(style), m_percentages(std::move(percentages)) {
        progress::RegisterProgressDialogResources();
    }
    const platform::MessageMap& GetMessageMap() const override {
        static const platform::MessageMap map(
            CDialog::GetMessageMap(), {platform::MessageEntry(kRead, &BarAtPercentages::OnRead)});
        return map;
    }

    int m_width = 0;
    std::vector<int> m_filledColumns;

protected:
    static constexpr UINT kRead = WM_APP + 6;
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        PostMessage(kRead);
        return TRUE;
    }

private:
    QImage BarAt(QProgressBar& bar, int percent) {
        GetDlgItem(progress::IDC_PROGRESS)->SendMessage(PBM_SETPOS, static_cast<WPARAM>(percent));
        // The bar shows a new position a moment after it is set.
        for (int i = 0; i < 200 && bar.value() != percent; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        return bar.grab().toImage();
    }

    void OnRead() {
        const QString caption = QString::fromStdString(dialogtest::WindowText(*this));
        for (QWidget* window : QApplication::topLevelWidgets()) {
            QProgressBar* bar = window->windowTitle() == caption ? window->findChild<QProgressBar*>() : nullptr;
            if (bar == nullptr) continue;
            const std::unique_ptr<QStyle> style(QStyleFactory::create(m_style));
            bar->setStyle(style.get());
            m_width = bar->width();
            const QImage empty = BarAt(*bar, 0);
            for (const int percent : m_percentages) {
                const QImage shown = BarAt(*bar, percent);
                int filled = 0;
                for (int x = 0; x < shown.width(); ++x) {
                    if (shown.pixel(x, shown.height() / 2) != empty.pixel(x, empty.height() / 2)) ++filled;
                }
                m_filledColumns.push_back(filled);
            }
            bar->setStyle(nullptr);
        }
        EndDialog(IDOK);
    }

    QString m_style;
    std::vector<int> m_percentages;
};

// In each style Qt has here: the one a desktop without its own gives (Fusion), and one
// that draws the bar in blocks (Windows).
TEST(ProgressDialogLayout, TheBarIsFilledInProportionFromTheFirstPercent) {
    const std::vector<int> percentages{1, 2, 3, 10, 50, 100};
    ASSERT_TRUE(QStyleFactory::keys().contains("Windows")) << QStyleFactory::keys().join(", ").toStdString();
    for (const QString& style : QStyleFactory::keys()) {
        SCOPED_TRACE(style.toStdString());
        BarAtPercentages dialog(style, percentages);
        dialog.DoModal();
        ASSERT_EQ(dialog.m_filledColumns.size(), percentages.size());
        for (std::size_t i = 0; i < percentages.size(); ++i) {
            SCOPED_TRACE(std::to_string(percentages[i]) + " %");
            const double expected = dialog.m_width * percentages[i] / 100.0;
            EXPECT_GE(dialog.m_filledColumns[i], 1);
            // The frame's few pixels on each side aside, the filled part is the share of the width.
            EXPECT_NEAR(dialog.m_filledColumns[i], expected, 8.0);
        }
    }
}

}  // namespace
