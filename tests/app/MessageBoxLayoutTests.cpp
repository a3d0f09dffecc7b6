// A real error box of a failed download on Xvfb with openbox: a number stays on the line of
// the label it belongs to.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextLayout>
#include <QTimer>
#include <string>
#include <vector>

#include "DialogTesting.h"
#include "peers/Nginx.h"
#include "peers/TempDir.h"
#include "tolvarn2/progress/CCorvanDlg2.h"

using namespace tolvarn2;

namespace {

using namespace std::chrono_literals;

// The lines a label's text is broken into, as Qt breaks a word-wrapped plain text.
std::vector<QString> LinesOf(const QLabel& label) {
    QTextLayout layout(label.text(), label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    std::vector<QString> lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label.contentsRect().width());
        // As it reads: no-break spaces are spaces, and word joiners are not seen.
        QString shown = label.text().mid(line.textStart(), line.textLength());
        lines.push_back(shown.replace(QChar(0x00A0), u' ').remove(QChar(0x2060)));
    }
    layout.endLayout();
    return lines;
}

// Reads the lines of each real message box that comes up while it lives, then presses OK.
class BoxReader {
public:
    BoxReader() {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            const auto* label = box != nullptr ? box->findChild<QLabel*>("qt_msgbox_label") : nullptr;
            if (label == nullptr || !box->isVisible()) return;
            m_boxes.push_back(LinesOf(*label));
            box->button(QMessageBox::Ok)->click();
        });
        m_poll.start(50);
    }
    const std::vector<std::vector<QString>>& Boxes() const { return m_boxes; }

private:
    QTimer m_poll;
    std::vector<std::vector<QString>> m_boxes;
};

class FailingDownload : public CCorvanDlg2 {
public:
    INT_PTR DoModal() override {
        const dialogtest::Watchdog watchdog(20s, [this] { Abort(); });
        return CCorvanDlg2::DoModal();
    }
};

TEST(MessageBoxLayout, TheResponseCodeStaysWithItsLabel) {
    peers::Nginx nginx;
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    peers::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const BoxReader reader;
    FailingDownload dialog;
    dialog.m_url = nginx.HttpUrl("/files/missing.bin").c_str();
    dialog.m_targetPath = dir.File("missing.bin").c_str();
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ASSERT_EQ(reader.Boxes().size(), 1u);
    const std::vector<QString>& lines = reader.Boxes().front();
    std::string shown;
    for (const QString& line : lines) shown += "[" + line.toStdString() + "]";
    bool together = false;
    for (const QString& line : lines) together = together || (line.contains("Response Code:") && line.contains("404"));
    EXPECT_TRUE(together) << shown;
}

}  // namespace
