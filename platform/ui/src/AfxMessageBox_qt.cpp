// Message boxes: the application's name as caption, buttons and icon by type.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Window_qt.h"
#include "tolvarn2/platform/AfxMessageBox.h"
#include "tolvarn2/platform/AfxResources.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/Messages.h"
#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

namespace {

struct Seam {
    std::mutex mutex;
    platform::MessageBoxAnswerer answerer;
};

Seam& TheSeam() {
    static Seam seam;
    return seam;
}

struct ButtonChoice {
    QMessageBox::StandardButton button;
    int id;
};

std::vector<ButtonChoice> ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
        case MB_ABORTRETRYIGNORE:
            return {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
        case MB_YESNOCANCEL:
            return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        case MB_YESNO:
            return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
        case MB_RETRYCANCEL:
            return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
        default:
            return {{QMessageBox::Ok, IDOK}};
    }
}

QMessageBox::Icon IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONERROR:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case MB_ICONWARNING:
            return QMessageBox::Warning;
        case MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

// A number stays on the line of its label ("..., Response Code:404"), which Qt would break
// after the colon or between the label's words: the label's words and its number are tied
// with no-break spaces and a word joiner. A label is the short phrase that begins the
// text or follows a comma, a full stop or a semicolon.
QString WithNumbersKeptByTheirLabels(const QString& text) {
    static const QRegularExpression labelled(QStringLiteral("(?:^|(?<=[,.;] ))([^,.;:\\n]{1,40}):( ?)(?=[0-9])"));
    QString kept;
    qsizetype done = 0;
    for (QRegularExpressionMatchIterator it = labelled.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        kept += text.mid(done, match.capturedStart() - done);
        kept += match.captured(1).replace(u' ', QChar(0x00A0));
        kept += match.captured(2).isEmpty() ? QStringLiteral(":\u2060") : QStringLiteral(":\u00A0");
        done = match.capturedEnd();
    }
    return kept + text.mid(done);
}

// The dialog that shows the box: the topmost modal one (no window need be active, for
// example while the window system moves the focus), else the active window.
QWidget* OwnerOfBox() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal->window();
    return QApplication::activeWindow();
}

int ShowBox(const platform::MessageBoxRequest& request) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return 0;
    const std::vector<ButtonChoice> choices = ButtonsOf(request.type);
    QWidget* owner = OwnerOfBox();
    // Qt centres a box over its owner and keeps it transient for it.
    QMessageBox box(IconOf(request.type), platform::ui::ToQString(request.caption),
        WithNumbersKeptByTheirLabels(platform::ui::ToQString(request.text)), QMessageBox::NoButton, owner);
    box.setWindowIcon(owner != nullptr ? owner->windowIcon() : QApplication::windowIcon());
    box.setTextFormat(Qt::PlainText);
    for (const ButtonChoice& choice : choices) box.addButton(choice.button);
    const std::size_t defaultIndex = std::min<std::size_t>((request.type & MB_DEFMASK) >> 8, choices.size() - 1);
    box.setDefaultButton(choices[defaultIndex].button);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (const ButtonChoice& choice : choices) {
        if (clicked != nullptr && box.standardButton(clicked) == choice.button) return choice.id;
    }
    // Closed without a button: what Escape means for these buttons.
    return (request.type & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL;
}

}  // namespace

int AfxMessageBox(LPCSTR text, UINT type, UINT) {
    const platform::MessageBoxRequest request{CString(text), CString(AfxGetAppName()), type};
    platform::MessageBoxAnswerer answerer;
    {
        Seam& seam = TheSeam();
        std::lock_guard lock(seam.mutex);
        answerer = seam.answerer;
    }
    if (answerer) return answerer(request);
    return platform::ui::OnUiThread([&request] { return ShowBox(request); });
}

int AfxMessageBox(UINT textId, UINT type, UINT helpId) {
    CString text;
    text.LoadString(textId);
    return AfxMessageBox(text, type, helpId);
}

namespace platform {

MessageBoxAnswerer SetMessageBoxAnswerer(MessageBoxAnswerer answerer) {
    Seam& seam = TheSeam();
    std::lock_guard lock(seam.mutex);
    std::swap(seam.answerer, answerer);
    return answerer;
}

}  // namespace platform

}  // namespace tolvarn2
