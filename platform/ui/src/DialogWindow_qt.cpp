// Dialogs from templates: building the window and its controls, the modal loop, and the
// keyboard and close-box behaviour of a dialog.
#include "DialogWindow_qt.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include "ControlWindows_qt.h"
#include "Icons_qt.h"
#include "tolvarn2/platform/DialogTemplate.h"
#include "tolvarn2/platform/WindowStyles.h"

namespace tolvarn2 {

namespace platform::ui {

namespace {

bool IsStandInFontName(const std::string& name) {
    for (const char* standIn : {"MS Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2"}) {
        if (QString::compare(QString::fromStdString(name), QLatin1String(standIn), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A dialog with an owner stays above it; one without is the program's own window, which
// docks and taskbars list, rather than a dialog that the window system would tie to a
// hidden leader window.
Qt::WindowFlags FlagsOf(DWORD style, bool owned) {
    Qt::WindowFlags flags = (owned ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint;
    if ((style & WS_CAPTION) == WS_CAPTION) {
        flags |= Qt::WindowTitleHint;
        if ((style & WS_MINIMIZEBOX) != 0) flags |= Qt::WindowMinimizeButtonHint;
        if ((style & WS_MAXIMIZEBOX) != 0) flags |= Qt::WindowMaximizeButtonHint;
    }
    if ((style & WS_SYSMENU) != 0) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    return flags;
}

// The largest inside of a window that keeps it, frame included, on the available area of
// the screen it opens on: the owner's, else the primary one. The frame is the owner's
// where the window manager has told it, else as large as the style's title bar.
QSize RoomOnScreen(QWidget* owner) {
    const QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    QMargins frame;
    if (owner != nullptr && owner->window()->windowHandle() != nullptr)
        frame = owner->window()->windowHandle()->frameMargins();
    if (frame.isNull()) {
        const QStyle* style = QApplication::style();
        const int border = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
        frame = QMargins(border, style->pixelMetric(QStyle::PM_TitleBarHeight) + border, border, border);
    }
    return screen->availableGeometry().size().shrunkBy(frame);
}

// A dialog larger than the screen scrolls: its controls go into a widget of the full size
// that a scroll area inside the dialog shows, which brings the focused control into view.
QWidget* ScrolledContent(QWidget* dialog, QSize client) {
    auto* area = new QScrollArea(dialog);
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus);
    area->setGeometry(dialog->rect());
    auto* content = new QWidget;
    content->resize(client);
    area->setWidget(content);
    return content;
}

// The templates were laid out for a narrower dialog font than the ones found here: a
// one-line label whose text does not fit takes free room to its right rather than
// losing its last word to a second line it has no height for.
void WidenCutLabels(const std::vector<std::unique_ptr<NativeWindow>>& controls, int clientWidth) {
    for (const auto& control : controls) {
        auto* label = qobject_cast<QLabel*>(control->Widget());
        if (label == nullptr || (label->alignment() & Qt::AlignLeft) == 0) continue;
        const QFontMetrics metrics(label->font());
        if (label->height() >= 2 * metrics.height()) continue;
        const int needed = metrics.horizontalAdvance(label->text()) + 1;
        if (needed <= label->width()) continue;
        QRect wider = label->geometry();
        wider.setWidth(needed);
        if (wider.right() >= clientWidth) continue;
        const bool free = std::none_of(controls.begin(), controls.end(), [&](const auto& other) {
            return other != control && other->Widget() != nullptr && other->Widget()->geometry().intersects(wider);
        });
        if (free) label->setGeometry(wider);
    }
}

// A label's text as a screen reader says it: without the marks of its access key.
QString WithoutAccessKeyMarks(const QString& text) {
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        plain += text[i];
    }
    return plain;
}

// An edit or a list is named by the label the template puts right before it, as screen
// readers name a dialog's fields: the label's text becomes its accessible name, and the
// label its buddy (the "labelled by" relation).
void NameFieldsByTheirLabels(const std::vector<std::unique_ptr<NativeWindow>>& controls) {
    for (std::size_t i = 1; i < controls.size(); ++i) {
        QWidget* field = controls[i]->Widget();
        auto* label = qobject_cast<QLabel*>(controls[i - 1]->Widget());
        const bool takesText = qobject_cast<QLineEdit*>(field) != nullptr || qobject_cast<QComboBox*>(field) != nullptr;
        if (label == nullptr || !takesText || controls[i - 1]->Id() != -1 || label->text().isEmpty()) continue;
        label->setBuddy(field);
        field->setAccessibleName(WithoutAccessKeyMarks(label->text()));
    }
}

}  // namespace

int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    const long long product = static_cast<long long>(a) * b;
    const long long quotient = (std::llabs(product) + std::llabs(c) / 2) / std::llabs(c);
    return static_cast<int>((product < 0) != (c < 0) ? -quotient : quotient);
}

QFont DialogFontOf(const DialogTemplate& dialogTemplate) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if ((dialogTemplate.style & DS_SETFONT) == 0) return font;
    const DialogFont& wanted = dialogTemplate.font;
    if (!wanted.name.empty() && !IsStandInFontName(wanted.name)) {
        font.setFamilies({QString::fromStdString(wanted.name)});
        font.setStyleHint(QFont::SansSerif);
    }
    if (wanted.pointSize > 0) font.setPointSize(wanted.pointSize);
    if (wanted.weight != 0) font.setWeight(static_cast<QFont::Weight>(std::clamp<int>(wanted.weight, 100, 900)));
    font.setItalic(wanted.italic);
    return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int alphabet =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(alphabet / 26 + 1) / 2, metrics.height()};
}

DialogWidget::DialogWidget(QWidget* owner) : QDialog(owner) {}

void DialogWidget::showEvent(QShowEvent* event) {
    // A dialog with an owner is centred on it (Qt keeps it on the owner's screen); the
    // program's own window is placed by the window manager, which a position of ours
    // would overrule, so that a second instance would cover the first.
    if (parentWidget() != nullptr) {
        QDialog::showEvent(event);
    } else {
        QWidget::showEvent(event);
    }
}

void DialogWidget::closeEvent(QCloseEvent* event) {
    // The window stays until the code ends the dialog; WM_CLOSE decides what happens.
    event->ignore();
    if (m_window != nullptr) WindowRouter::Dispatch(m_window->Handle(), WM_CLOSE, 0, 0);
}

void DialogWidget::keyPressEvent(QKeyEvent* event) {
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (m_window == nullptr || !plain) return QWidget::keyPressEvent(event);
    const HWND dialog = m_window->Handle();
    const auto command = [&](int id) {
        NativeWindow* control = m_window->Child(id);
        WindowRouter::Dispatch(dialog, WM_COMMAND, MAKEWPARAM(id, static_cast<int>(BN_CLICKED)),
            reinterpret_cast<LPARAM>(control != nullptr ? control->Handle() : nullptr));
    };
    switch (event->key()) {
        case Qt::Key_Escape:
            command(IDCANCEL);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            // A focused push button takes Enter itself; otherwise the default button, if enabled, else OK.
            const int id = m_window->DefaultButtonId();
            if (id == 0) return command(IDOK);
            const NativeWindow* button = m_window->Child(id);
            if (button == nullptr || button->Enabled()) command(id);
            return;
        }
        default:
            return QWidget::keyPressEvent(event);
    }
}

void DialogWidget::paintEvent(QPaintEvent*) {
    if (m_window == nullptr) return;
    m_window->SetPainting(true);
    WindowRouter::Dispatch(m_window->Handle(), WM_PAINT, 0, 0);
    m_window->SetPainting(false);
}

DialogWindow::DialogWindow(std::unique_ptr<DialogWidget> dialog, DWORD style)
    : NativeWindow(dialog.get(), 0, style), m_dialog(std::move(dialog)) {
    m_dialog->SetWindow(this);
}

DialogWindow::~DialogWindow() {
    // Widgets first, so that no widget outlives the window objects its signals reach.
    m_dialog->SetWindow(nullptr);
    m_dialog.reset();
    m_children.clear();
}

std::unique_ptr<DialogWindow> DialogWindow::Create(const DialogTemplate& dialogTemplate, QWidget* owner) {
    auto widget = std::make_unique<DialogWidget>(owner);
    const QFont font = DialogFontOf(dialogTemplate);
    widget->setFont(font);
    widget->setWindowFlags(FlagsOf(dialogTemplate.style, owner != nullptr));
    widget->setWindowTitle(QString::fromStdString(dialogTemplate.caption));
    const DialogBaseUnits units = BaseUnitsOf(font);
    const auto toPixels = [&](short x, short y, short cx, short cy) {
        return QRect(MulDiv(x, units.x, 4), MulDiv(y, units.y, 8), MulDiv(cx, units.x, 4), MulDiv(cy, units.y, 8));
    };
    const QSize client = toPixels(0, 0, dialogTemplate.cx, dialogTemplate.cy).size();
    const QSize shown = client.boundedTo(RoomOnScreen(owner));
    if ((dialogTemplate.style & WS_THICKFRAME) != 0)
        widget->resize(shown);
    else
        widget->setFixedSize(shown);
    QWidget* controlsParent = shown == client ? widget.get() : ScrolledContent(widget.get(), client);

    std::unique_ptr<DialogWindow> window(new DialogWindow(std::move(widget), dialogTemplate.style));
    for (const DialogItemTemplate& item : dialogTemplate.items) {
        std::unique_ptr<NativeWindow> control = CreateControl(item, controlsParent);
        if (!control) return nullptr;
        QWidget* controlWidget = control->Widget();
        if (controlWidget == nullptr) return nullptr;
        QRect geometry = toPixels(item.x, item.y, item.cx, item.cy);
        // A drop-down's template height is that of its open list; closed, it is one line high.
        if (qobject_cast<QComboBox*>(controlWidget) != nullptr) geometry.setHeight(controlWidget->sizeHint().height());
        controlWidget->setGeometry(geometry);
        control->SetParent(window.get());
        if (const auto* button = qobject_cast<QPushButton*>(controlWidget); button != nullptr && button->isDefault()) {
            window->m_defaultButtonId = item.id;
        }
        window->m_children.push_back(std::move(control));
    }
    WidenCutLabels(window->m_children, client.width());
    NameFieldsByTheirLabels(window->m_children);
    return window;
}

NativeWindow* DialogWindow::Child(int id) const {
    for (const auto& child : m_children) {
        if (child->Id() == id) return child.get();
    }
    return nullptr;
}

NativeWindow* DialogWindow::FirstTabStop() const {
    for (const auto& child : m_children) {
        if ((child->Style() & WS_TABSTOP) != 0 && child->Enabled() && !child->Hidden()) return child.get();
    }
    return nullptr;
}

LRESULT DialogWindow::DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_CLOSE: {
            // As the close box of a dialog: the Cancel command, unless a Cancel button is disabled.
            const NativeWindow* cancel = Child(IDCANCEL);
            if (cancel != nullptr && !cancel->Enabled()) return 0;
            PostMessage(Handle(), WM_COMMAND, MAKEWPARAM(IDCANCEL, static_cast<int>(BN_CLICKED)),
                reinterpret_cast<LPARAM>(cancel != nullptr ? cancel->Handle() : nullptr));
            return 0;
        }
        case WM_SETICON: {
            HICON& slot = wParam == ICON_BIG ? m_bigIcon : m_smallIcon;
            const HICON previous = slot;
            slot = reinterpret_cast<HICON>(lParam);
            m_dialog->setWindowIcon(IconOf(m_bigIcon != nullptr ? m_bigIcon : m_smallIcon));
            return reinterpret_cast<LRESULT>(previous);
        }
        case WM_ICONERASEBKGND:
        case WM_ERASEBKGND: {
            if (DeviceContext* dc = ContextOf(reinterpret_cast<HDC>(wParam)); dc != nullptr && dc->painter) {
                dc->painter->fillRect(m_dialog->rect(), m_dialog->palette().window());
            }
            return TRUE;
        }
        default:
            return NativeWindow::DefaultProc(message, wParam, lParam);
    }
}

int DialogWindow::RunModal() {
    if (m_ended) return m_result;
    m_dialog->setWindowModality(Qt::ApplicationModal);
    // A dialog shown with a focus widget sends that widget a focus event at once, before
    // the window system has activated the window; an edit then draws its cursor and asks
    // the input method for its direction, which Qt's Wayland input method cannot answer
    // on a compositor without a seat (it crashes). Set after the show, the focus arrives
    // when the window is activated, as the window system decides.
    QPointer<QWidget> focus = m_dialog->focusWidget();
    if (focus) focus->clearFocus();
    m_dialog->show();
    if (focus) focus->setFocus(Qt::TabFocusReason);
    QEventLoop loop;
    m_loop = &loop;
    if (!m_ended) loop.exec(QEventLoop::DialogExec);
    m_loop = nullptr;
    return m_result;
}

void DialogWindow::End(int result) {
    m_ended = true;
    m_result = result;
    m_dialog->hide();
    if (m_loop != nullptr) m_loop->exit();
}

void DialogWindow::SendDestroy() {
    WindowRouter::Dispatch(Handle(), WM_DESTROY, 0, 0);
    for (const auto& child : m_children) WindowRouter::Dispatch(child->Handle(), WM_DESTROY, 0, 0);
    for (const auto& child : m_children) WindowRouter::Detach(*child);
    WindowRouter::Detach(*this);
}

}  // namespace platform::ui

}  // namespace tolvarn2
