// dialog_download [URL FILE]: a main window of its own with a URL, a target and a button
// that runs the download in the Tolvarn2 progress dialog. Given URL and FILE, it starts
// that download at once and exits with 0 when it succeeded.
#include <QApplication>
#include <QFormLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>

#include <tolvarn2/progress/CCorvanDlg2.h>

using namespace tolvarn2;

namespace {

class MainWindow : public QMainWindow {
public:
    MainWindow() {
        auto* form = new QWidget(this);
        auto* layout = new QFormLayout(form);
        layout->addRow("URL", m_url);
        layout->addRow("File", m_file);
        layout->addRow(m_download);
        setCentralWidget(form);
        setWindowTitle("Download with Tolvarn2");
        connect(m_download, &QPushButton::clicked, this, [this] { Download(); });
    }

    // Runs one download in the progress dialog, modal on the user-interface thread.
    bool Download() {
        CCorvanDlg2 dialog;
        dialog.m_url = m_url->text().toStdString().c_str();
        dialog.m_targetPath = m_file->text().toStdString().c_str();
        const bool downloaded = dialog.DoModal() == IDOK;
        statusBar()->showMessage(downloaded ? "File has been downloaded" : "Not downloaded");
        return downloaded;
    }

    QLineEdit* m_url = new QLineEdit(this);
    QLineEdit* m_file = new QLineEdit(this);
    QPushButton* m_download = new QPushButton("Download", this);
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    const QStringList args = QApplication::arguments();
    if (args.size() == 3) {
        window.m_url->setText(args[1]);
        window.m_file->setText(args[2]);
        QTimer::singleShot(0, &window, [&window] { QApplication::exit(window.Download() ? 0 : 1); });
    }
    return QApplication::exec();
}
