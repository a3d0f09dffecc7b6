// Static texts, buttons, check boxes, edit fields, comboboxes and progress bars.
#include "ControlWindows_qt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionProgressBar>
#include <QStylePainter>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <string>

#include "tolvarn2/platform/AsciiText.h"
#include "tolvarn2/platform/DialogTemplate.h"
#include "tolvarn2/platform/WindowStyles.h"

namespace tolvarn2 {

namespace platform::ui {

namespace {

// Turns one dialog template item into a Qt widget and a NativeWindow object through which the
// program drives that widget with window messages. CreateControl picks the wrapper by window class
// and style; the constructors apply the template's settings, and the DefaultProc overrides answer
// the messages their control knows and hand the others to NativeWindow. User actions travel the
// other way, from Qt signals and events through NotifyParent to the dialog. Progress positions are
// held in the wrapper and reach the bar through a short timer.
bool SameClass(const std::string& a, const char* b) { return EqualNoCase(a, b); }

void ApplyCommonStyle(QWidget* widget, DWORD style, Qt::FocusPolicy withoutTabStop) {
    // StrongFocus takes the focus by Tab and by click. Without WS_TABSTOP the caller's policy
    // applies: ClickFocus leaves the Tab order but still answers the mouse, NoFocus does neither.
    widget->setFocusPolicy((style & WS_TABSTOP) != 0 ? Qt::StrongFocus : withoutTabStop);
    if ((style & WS_DISABLED) != 0) widget->setEnabled(false);
    // Hidden explicitly, because Qt shows the other children together with the dialog and leaves
    // alone a child that was hidden this way.
    if ((style & WS_VISIBLE) == 0) widget->setVisible(false);
}

class StaticWindow : public NativeWindow {
public:
    StaticWindow(QLabel* label, const DialogItemTemplate& item)
        : NativeWindow(label, item.id, item.style), m_label(label) {
        // The type is a number in the low bits, not a set of flags, so it is masked and compared
        // whole. A type without a branch below stays left-aligned.
        const DWORD type = item.style & SS_TYPEMASK;
        Qt::Alignment horizontal = Qt::AlignLeft;
        if (type == SS_CENTER) horizontal = Qt::AlignHCenter;
        if (type == SS_RIGHT) horizontal = Qt::AlignRight;
        // Texts are shown as they are: a status line may hold '&' and '<' from a URL.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(horizontal | Qt::AlignTop);
        label->setWordWrap(type != SS_LEFTNOWORDWRAP);
        label->setText(ToQString(item.text.c_str()));
        ApplyCommonStyle(label, item.style, Qt::NoFocus);
    }

protected:
    void SetText(const QString& text) override { m_label->setText(text); }
    QString Text() const override { return m_label->text(); }

private:
    QLabel* m_label;
};

class PushButtonWindow : public NativeWindow {
public:
    PushButtonWindow(QPushButton* button, const DialogItemTemplate& item)
        : NativeWindow(button, item.id, item.style), m_button(button) {
        button->setText(ToQString(item.text.c_str()));
        // As on a dialog: Enter presses the focused button, else the default one.
        button->setAutoDefault(true);
        // DialogWindow::Create asks isDefault() right after the control is made to learn which
        // button Enter falls back to, so this must be settled in the constructor.
        button->setDefault((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        ApplyCommonStyle(button, item.style, Qt::ClickFocus);
        // The button is the context object, so the connection ends with it. DialogWindow deletes
        // its widgets before its window objects, which keeps the captured this valid for as long
        // as the signal can come.
        QObject::connect(button, &QPushButton::clicked, button, [this] { NotifyParent(*this, BN_CLICKED); });
    }

    LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == BM_CLICK) {
            // click() emits clicked, so a BM_CLICK reaches the parent as BN_CLICKED by the same
            // path as a press with the mouse.
            if (m_button->isEnabled()) m_button->click();
            return 0;
        }
        return NativeWindow::DefaultProc(message, wParam, lParam);
    }

protected:
    void SetText(const QString& text) override { m_button->setText(text); }
    QString Text() const override { return m_button->text(); }

private:
    QPushButton* m_button;
};

class CheckBoxWindow : public NativeWindow {
public:
    CheckBoxWindow(QCheckBox* box, const DialogItemTemplate& item)
        : NativeWindow(box, item.id, item.style), m_box(box) {
        box->setText(ToQString(item.text.c_str()));
        ApplyCommonStyle(box, item.style, Qt::ClickFocus);
        // Connected to clicked and not to toggled: setChecked does not emit clicked, so filling
        // the dialog with BM_SETCHECK sends the parent no BN_CLICKED.
        QObject::connect(box, &QCheckBox::clicked, box, [this] { NotifyParent(*this, BN_CLICKED); });
    }

    LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case BM_GETCHECK:
                return m_box->isChecked() ? BST_CHECKED : BST_UNCHECKED;
            case BM_SETCHECK:
                // The box has two states here: a value other than BST_CHECKED clears it.
                m_box->setChecked(wParam == static_cast<WPARAM>(BST_CHECKED));
                return 0;
            case BM_CLICK:
                if (m_box->isEnabled()) m_box->click();
                return 0;
            default:
                return NativeWindow::DefaultProc(message, wParam, lParam);
        }
    }

protected:
    void SetText(const QString& text) override { m_box->setText(text); }
    QString Text() const override { return m_box->text(); }

private:
    QCheckBox* m_box;
};

class EditWindow : public NativeWindow {
public:
    EditWindow(QLineEdit* edit, const DialogItemTemplate& item)
        : NativeWindow(edit, item.id, item.style), m_edit(edit) {
        // The two low bits hold the alignment as a number. Left alignment needs no branch, as it
        // is what a QLineEdit starts with.
        const DWORD align = item.style & 0x3;
        if (align == ES_CENTER) edit->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        if (align == ES_RIGHT) edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        edit->setFrame((item.style & WS_BORDER) != 0);
        if ((item.style & ES_PASSWORD) != 0) edit->setEchoMode(QLineEdit::Password);
        edit->setReadOnly((item.style & ES_READONLY) != 0);
        edit->setText(ToQString(item.text.c_str()));
        ApplyCommonStyle(edit, item.style, Qt::ClickFocus);
        // m_focusWatch is a member with its own initialiser, so it already exists when this body
        // runs. Qt drops the filter when either object is destroyed.
        edit->installEventFilter(&m_focusWatch);
    }

    LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case EM_SETSEL: {
                const int length = static_cast<int>(m_edit->text().size());
                const int first = std::clamp(static_cast<int>(static_cast<LONG>(wParam)), 0, length);
                // A negative end means the end of the text. With "abcd", the pair 0 and -1 gives
                // first 0 and end 4, so the whole text is selected; CDataExchange::Fail relies on
                // this. Positions count QString units, not UTF-8 bytes.
                const int end = lParam < 0 ? length : std::clamp(static_cast<int>(lParam), 0, length);
                // The length may be negative: first 5 and end 2 give -3, which selects backwards
                // and leaves the cursor at 2.
                m_edit->setSelection(first, end - first);
                return 0;
            }
            case EM_GETSEL: {
                // Without a selection both ends are the cursor position, so a caller sees an empty
                // range there.
                const int first = m_edit->hasSelectedText() ? m_edit->selectionStart() : m_edit->cursorPosition();
                const int end = m_edit->hasSelectedText() ? m_edit->selectionEnd() : first;
                // The start goes into the low word and the end into the high word: a selection
                // from 2 to 5 returns 0x00050002.
                return MAKELPARAM(first, end);
            }
            case EM_LIMITTEXT:
                // Zero asks for the default limit, which is also QLineEdit's own. Larger values
                // are capped before the cast, since they would not fit an int. Text already longer
                // than the new limit is cut by Qt.
                m_edit->setMaxLength(wParam == 0 ? 32767 : static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFF)));
                return 0;
            default:
                return NativeWindow::DefaultProc(message, wParam, lParam);
        }
    }

protected:
    void SetText(const QString& text) override { m_edit->setText(text); }
    QString Text() const override { return m_edit->text(); }

private:
    // Tells the dialog when the edit loses the focus (EN_KILLFOCUS).
    class FocusWatch : public QObject {
    public:
        explicit FocusWatch(EditWindow& window) : m_window(window) {}
        bool eventFilter(QObject*, QEvent* event) override {
            // Qt also sends FocusOut when the whole window loses activation, so the dialog gets
            // EN_KILLFOCUS then too, not just when the user moves to another control.
            if (event->type() == QEvent::FocusOut) NotifyParent(m_window, EN_KILLFOCUS);
            // False lets the event go on to the edit, which still has to do its own focus-out
            // work, such as hiding the cursor.
            return false;
        }

    private:
        EditWindow& m_window;
    };

    QLineEdit* m_edit;
    FocusWatch m_focusWatch{*this};
};

class ComboBoxWindow : public NativeWindow {
public:
    ComboBoxWindow(QComboBox* combo, const DialogItemTemplate& item)
        : NativeWindow(combo, item.id, item.style), m_combo(combo), m_sorted((item.style & CBS_SORT) != 0) {
        combo->setEditable((item.style & CBS_TYPEMASK) == CBS_DROPDOWN);
        combo->setMaxVisibleItems(30);
        ApplyCommonStyle(combo, item.style, Qt::ClickFocus);
    }

    LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case CB_ADDSTRING: {
                const QString text = ToQString(reinterpret_cast<LPCSTR>(lParam));
                int index = m_combo->count();
                if (m_sorted) {
                    // Looks for the first item that sorts after the new text. With "apple" and
                    // "Pear" in the list, "banana" stops at index 1; an equal text goes behind the
                    // ones already there. This counts on the list being in order, which holds
                    // while items are added through this message.
                    for (index = 0; index < m_combo->count(); ++index) {
                        if (QString::compare(text, m_combo->itemText(index), Qt::CaseInsensitive) < 0) break;
                    }
                }
                // A new item never becomes the selection by itself.
                const int selected = m_combo->currentIndex();
                m_combo->insertItem(index, text);
                // Qt may select the first item put into an empty box, so the old state is set
                // again. An item at or behind the insertion point has moved down by one: with 1
                // selected, inserting at 1 makes it 2, inserting at 2 leaves it 1.
                m_combo->setCurrentIndex(selected < 0 ? -1 : (selected >= index ? selected + 1 : selected));
                return index;
            }
            case CB_GETCOUNT:
                return m_combo->count();
            case CB_GETCURSEL:
                return m_combo->currentIndex() < 0 ? CB_ERR : m_combo->currentIndex();
            case CB_SETCURSEL: {
                // An index of -1 arrives widened to WPARAM; the cast to LONG makes it negative
                // again. It then clears the selection and returns CB_ERR, as an index past the end
                // does.
                const auto index = static_cast<LONG>(wParam);
                if (index < 0 || index >= m_combo->count()) {
                    m_combo->setCurrentIndex(-1);
                    return CB_ERR;
                }
                m_combo->setCurrentIndex(index);
                return index;
            }
            case CB_GETLBTEXTLEN: {
                const auto index = static_cast<LONG>(wParam);
                if (index < 0 || index >= m_combo->count()) return CB_ERR;
                // The length is in UTF-8 bytes, not characters, and leaves out the closing zero.
                return static_cast<LRESULT>(m_combo->itemText(index).toUtf8().size());
            }
            case CB_GETLBTEXT: {
                const auto index = static_cast<LONG>(wParam);
                char* buffer = reinterpret_cast<char*>(lParam);
                if (index < 0 || index >= m_combo->count() || buffer == nullptr) return CB_ERR;
                const QByteArray text = m_combo->itemText(index).toUtf8();
                // The message carries no buffer size. The caller must provide room for the length
                // from CB_GETLBTEXTLEN plus one byte for the zero.
                std::copy(text.begin(), text.end(), buffer);
                buffer[text.size()] = '\0';
                return static_cast<LRESULT>(text.size());
            }
            case CB_RESETCONTENT:
                m_combo->clear();
                return 0;
            default:
                return NativeWindow::DefaultProc(message, wParam, lParam);
        }
    }

protected:
    void SetText(const QString& text) override {
        // A drop-down list can show only its own items, so a text set on it is ignored;
        // CB_SETCURSEL chooses there.
        if (m_combo->isEditable()) m_combo->setEditText(text);
    }
    QString Text() const override { return m_combo->currentText(); }

private:
    QComboBox* m_combo;
    bool m_sorted;
};

// A bar filled in proportion to its position from the first step on: styles that draw it
// in blocks show nothing until a whole block is due (3 % of a dialog's bar).
class ProportionalBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        painter.drawControl(QStyle::CE_ProgressBarGroove, option);
        // Taken in long long, because the distance between two ints can be larger than an int.
        const long long span = static_cast<long long>(maximum()) - minimum();
        // At the minimum only the groove is drawn. From here on done is at least 1 and span is
        // positive, so the division below is defined.
        if (span <= 0 || value() <= minimum()) return;
        const QRect inside = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
        const long long done = static_cast<long long>(value()) - minimum();
        // Half the span is added to round to the nearest pixel: 200 pixels at 1 of 100 give (200 +
        // 50) / 100 = 2. A bar of 40 pixels gives 0, which the fill raises to 1 so that the first
        // step shows.
        const int width = static_cast<int>((inside.width() * done + span / 2) / span);
        painter.fillRect(
            QRect(inside.left(), inside.top(), std::max(width, 1), inside.height()), palette().highlight());
    }
};

class ProgressWindow : public NativeWindow {
public:
    ProgressWindow(QProgressBar* bar, const DialogItemTemplate& item)
        : NativeWindow(bar, item.id, item.style), m_bar(bar) {
        bar->setTextVisible(false);
        ApplyCommonStyle(bar, item.style, Qt::NoFocus);
        m_paintTimer.setSingleShot(true);
        m_paintTimer.setInterval(kPaintDelayMs);
        QObject::connect(&m_paintTimer, &QTimer::timeout, [this] { ShowNow(); });
        // Called directly so that the widget starts with the range and position of the members
        // before a message arrives.
        ShowNow();
    }

    LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case PBM_SETRANGE: {
                const LRESULT previous = MAKELPARAM(m_low, m_high);
                m_low = LOWORD(static_cast<std::uintptr_t>(lParam));
                m_high = HIWORD(static_cast<std::uintptr_t>(lParam));
                // std::clamp needs its lower bound not above the upper one, so a reversed range is
                // pinned to m_low. A position of 80 under a new range of 0 to 50 becomes 50.
                m_pos = std::clamp(m_pos, m_low, std::max(m_low, m_high));
                Show();
                return previous;
            }
            case PBM_SETPOS:
                return SetPos(static_cast<int>(static_cast<LONG>(wParam)));
            case PBM_DELTAPOS:
                // The step is signed through the LONG cast, so a negative one moves the bar back.
                return SetPos(m_pos + static_cast<int>(static_cast<LONG>(wParam)));
            case PBM_GETPOS:
                // Answered from the member, because the widget can lag behind it until the timer
                // fires.
                return m_pos;
            default:
                return NativeWindow::DefaultProc(message, wParam, lParam);
        }
    }

private:
    int SetPos(int pos) {
        const int previous = m_pos;
        m_pos = std::clamp(pos, m_low, std::max(m_low, m_high));
        Show();
        return previous;
    }

    // Qt's bar paints itself inside setValue, which takes a good part of a millisecond. A
    // new position is shown a moment later instead, so a thread sending positions goes on
    // at once and its next message does not wait behind the painting.
    static constexpr int kPaintDelayMs = 5;

    void Show() {
        // A running timer is not started again: a steady stream of positions would otherwise put
        // off the painting for as long as it lasts. ShowNow reads the latest m_pos, so positions
        // sent in between are skipped.
        if (!m_paintTimer.isActive()) m_paintTimer.start();
    }

    // An empty range shows an empty bar, never a busy indicator.
    void ShowNow() {
        // The QPointer turns null when Qt deletes the bar, which can happen before this object and
        // its timer are gone.
        if (!m_bar) return;
        if (m_high > m_low) {
            // The range goes first, since QProgressBar ignores a value outside its current range.
            m_bar->setRange(m_low, m_high);
            m_bar->setValue(m_pos);
        } else {
            // Qt draws a range of 0 to 0 as busy, so an empty range is shown as 0 of 1.
            m_bar->setRange(0, 1);
            m_bar->setValue(0);
        }
    }

    QPointer<QProgressBar> m_bar;
    QTimer m_paintTimer;
    int m_low = 0;
    int m_high = 100;
    int m_pos = 0;
};

}  // namespace

// The class name is matched without regard to case. The new widget belongs to parent, the returned
// object to the caller. DialogWindow::Create gives up the whole dialog on a single null, so a
// template may use only the classes and styles accepted here.
std::unique_ptr<NativeWindow> CreateControl(const DialogItemTemplate& item, QWidget* parent) {
    std::unique_ptr<NativeWindow> control;
    if (SameClass(item.windowClass, WC_STATIC)) {
        const DWORD type = item.style & SS_TYPEMASK;
        // SS_LEFT, SS_CENTER and SS_RIGHT are 0, 1 and 2, so one comparison covers them. Other
        // types, such as icons, leave control null.
        if (type <= SS_RIGHT || type == SS_LEFTNOWORDWRAP)
            control = std::make_unique<StaticWindow>(new QLabel(parent), item);
    } else if (SameClass(item.windowClass, WC_BUTTON)) {
        const DWORD type = item.style & BS_TYPEMASK;
        if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
            control = std::make_unique<PushButtonWindow>(new QPushButton(parent), item);
        } else if (type == BS_AUTOCHECKBOX) {
            control = std::make_unique<CheckBoxWindow>(new QCheckBox(parent), item);
        }
    } else if (SameClass(item.windowClass, WC_EDIT)) {
        if ((item.style & ES_MULTILINE) == 0) control = std::make_unique<EditWindow>(new QLineEdit(parent), item);
    } else if (SameClass(item.windowClass, WC_COMBOBOX)) {
        const DWORD type = item.style & CBS_TYPEMASK;
        if (type == CBS_DROPDOWN || type == CBS_DROPDOWNLIST)
            control = std::make_unique<ComboBoxWindow>(new QComboBox(parent), item);
    } else if (SameClass(item.windowClass, PROGRESS_CLASS)) {
        control = std::make_unique<ProgressWindow>(new ProportionalBar(parent), item);
    } else if (SameClass(item.windowClass, ANIMATE_CLASS)) {
        control = CreateAnimateControl(item, parent);
    }
    return control;
}

}  // namespace platform::ui

}  // namespace tolvarn2
