// Dialogs from templates: widgets and their geometry, the modal run and how it ends, the
// message map, the items of the dialog-initialisation records.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <thread>
#include <vector>

#include "UiTesting.h"
#include "tolvarn2/platform/AfxResources.h"
#include "tolvarn2/platform/CWinApp.h"
#include "tolvarn2/platform/WindowStyles.h"

using namespace tolvarn2;

using namespace uitest;
using platform::DialogTemplate;

namespace {

// Scales and rounds to the nearest whole number, halves upwards, for values that are not negative:
// 7 units with base 6 and divisor 4 are 10.5, and (42 + 2) / 4 gives 11.
int Round(int units, int base, int divisor) { return (units * base + divisor / 2) / divisor; }

// One control of each supported kind. Tests refer to the items by number, and 101 is the first one
// that can take the focus, so changing ids or order here affects several of them.
DialogTemplate AllControlsTemplate() {
    DialogTemplate t = BasicTemplate({
        Static(100, "Label", 8, 8, 60, 8),
        Edit(101, 84, 7, 100, 14),
        Edit(102, 84, 24, 100, 14, ES_PASSWORD),
        Button(103, "Check", 8, 40, 80, 10, BS_AUTOCHECKBOX),
        ComboList(104, 84, 40, 100, 60),
        {PROGRESS_CLASS, 105, "", WS_CHILD | WS_VISIBLE | WS_BORDER, 0, 8, 56, 180, 10},
        {ANIMATE_CLASS, 106, "", WS_CHILD | WS_VISIBLE | ACS_CENTER, 0, 8, 70, 60, 20},
        Button(IDOK, "OK", 80, 100, 50, 14, BS_DEFPUSHBUTTON),
        Button(IDCANCEL, "Cancel", 140, 100, 50, 14, BS_PUSHBUTTON),
    });
    // Replaces the size BasicTemplate has set; like the items, it is measured in dialog units, not
    // pixels.
    t.cx = 228;
    t.cy = 143;
    return t;
}

}  // namespace

TEST(Dialog, TemplateControlsBecomeWidgetsPlacedInDialogUnitsOfItsFont) {
    const DialogTemplate t = AllControlsTemplate();
    ScriptedDialog dialog(RegisterTemplate(t));
    dialog.whileOpen = [&] {
        QWidget* window = WidgetOf(&dialog);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle(), "Test Dialog");
        // "MS Sans Serif" stands for the system's sans font, at the template's size.
        EXPECT_NE(QFontInfo(window->font()).family(), "MS Sans Serif");
        EXPECT_EQ(window->font().pointSize(), 8);

        const QFontMetrics metrics(window->font());
        // The average width of the 52 letters, rounded: a width of 340 gives 340 / 26 = 13, plus 1
        // is 14, halved is 7, where the exact average is 6.54.
        const int baseX =
            (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
        const int baseY = metrics.height();
        // A horizontal unit is a quarter of baseX and a vertical one an eighth of baseY. With
        // smaller bases a unit would be less than a pixel and the comparisons would say little.
        ASSERT_GE(baseX, 4);
        ASSERT_GE(baseY, 8);
        EXPECT_EQ(window->size(), QSize(Round(228, baseX, 4), Round(143, baseY, 8)));

        // The test keeps its own copy of the template, so each widget is checked against the
        // numbers it was made from.
        for (const auto& item : t.items) {
            SCOPED_TRACE(item.id);
            QWidget* control = ControlWidget(dialog, item.id);
            ASSERT_NE(control, nullptr);
            // Each control must be a direct child of the dialog; only then do its x and y count
            // from the dialog's corner, as the template's do.
            EXPECT_EQ(control->parentWidget(), window);
            const QRect expected(
                Round(item.x, baseX, 4), Round(item.y, baseY, 8), Round(item.cx, baseX, 4), Round(item.cy, baseY, 8));
            EXPECT_EQ(control->x(), expected.x());
            EXPECT_EQ(control->y(), expected.y());
            EXPECT_EQ(control->width(), expected.width());
            // A drop-down list is one line high when closed; its template height is the open list's.
            if (item.id != 104) {
                EXPECT_EQ(control->height(), expected.height());
            }
        }
        EXPECT_NE(qobject_cast<QLabel*>(ControlWidget(dialog, 100)), nullptr);
        EXPECT_EQ(qobject_cast<QLineEdit*>(ControlWidget(dialog, 101))->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(qobject_cast<QLineEdit*>(ControlWidget(dialog, 102))->echoMode(), QLineEdit::Password);
        EXPECT_NE(qobject_cast<QCheckBox*>(ControlWidget(dialog, 103)), nullptr);
        auto* combo = qobject_cast<QComboBox*>(ControlWidget(dialog, 104));
        ASSERT_NE(combo, nullptr);
        EXPECT_FALSE(combo->isEditable());
        EXPECT_LT(combo->height(), Round(60, baseY, 8));
        EXPECT_NE(qobject_cast<QProgressBar*>(ControlWidget(dialog, 105)), nullptr);
        EXPECT_TRUE(qobject_cast<QPushButton*>(ControlWidget(dialog, IDOK))->isDefault());
        EXPECT_FALSE(qobject_cast<QPushButton*>(ControlWidget(dialog, IDCANCEL))->isDefault());
        // Focus starts on the first control with a tab stop; labels take none.
        EXPECT_EQ(window->focusWidget(), ControlWidget(dialog, 101));
        EXPECT_EQ(ControlWidget(dialog, 100)->focusPolicy(), Qt::NoFocus);
        dialog.EndDialog(IDOK);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // The window is destroyed by the time DoModal returns, and the object no longer refers to it.
    EXPECT_EQ(dialog.m_hWnd, nullptr);
}

TEST(Dialog, AOneLineLabelTooNarrowForItsTextTakesOnlyFreeRoom) {
    const char* const text = "Estimated time left:";
    // 10 units hold a few letters. 100 has free room up to 102; 104 would run into 103;
    // 105 is two lines high, so its text wraps; the text of 106 fits.
    const DialogTemplate t = BasicTemplate({
        Static(100, text, 8, 8, 10, 8),
        Static(102, "", 150, 8, 40, 8),
        Static(104, text, 8, 30, 10, 8),
        Static(103, "", 22, 30, 40, 8),
        Static(105, text, 8, 50, 10, 16),
        Static(106, "fits", 8, 80, 60, 8),
    });
    ScriptedDialog dialog(RegisterTemplate(t));
    dialog.whileOpen = [&] {
        const QFontMetrics metrics(WidgetOf(&dialog)->font());
        const int textWidth = metrics.horizontalAdvance(text);
        // 104 has only 4 units between its right edge at 18 and its neighbour at 22, so it stays
        // narrower than the text. Its width then serves as the measure for 105, which has the same
        // 10 units.
        const int narrow = ControlWidget(dialog, 104)->width();
        ASSERT_LT(narrow, textWidth);
        EXPECT_GE(ControlWidget(dialog, 100)->width(), textWidth);
        // right() is the last column inside the label, so a value below the neighbour's x means
        // that the two do not overlap.
        EXPECT_LT(ControlWidget(dialog, 100)->geometry().right(), ControlWidget(dialog, 102)->x());
        EXPECT_EQ(ControlWidget(dialog, 105)->width(), narrow);
        // The text of 106 fits, and the label keeps the full 60 units of its template: labels are
        // not shrunk to their text.
        EXPECT_EQ(ControlWidget(dialog, 106)->width(),
            Round(60, (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2,
                4));
        dialog.EndDialog(IDOK);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// Each act closes the dialog by another route, and nothing else would end the run. The code must
// come through unchanged, including 7, which belongs to no button.
TEST(Dialog, EndsWithTheCodeOfTheWayItIsClosed) {
    struct Case {
        const char* name;
        std::function<void(ScriptedDialog&)> act;
        INT_PTR expected;
    };
    const std::vector<Case> cases = {
        {"Escape", [](ScriptedDialog& d) { QTest::keyClick(ControlWidget(d, 101), Qt::Key_Escape); }, IDCANCEL},
        {"Enter in an edit field presses the default button",
            [](ScriptedDialog& d) { QTest::keyClick(ControlWidget(d, 101), Qt::Key_Return); }, IDOK},
        {"the close box", [](ScriptedDialog& d) { WidgetOf(&d)->close(); }, IDCANCEL},
        {"the Cancel button", [](ScriptedDialog& d) { d.GetDlgItem(IDCANCEL)->SendMessage(BM_CLICK); }, IDCANCEL},
        {"the OK button", [](ScriptedDialog& d) { d.GetDlgItem(IDOK)->SendMessage(BM_CLICK); }, IDOK},
        {"EndDialog", [](ScriptedDialog& d) { d.EndDialog(7); }, 7},
    };
    // The template is registered once; each case builds a new dialog from it, so no state passes
    // from one case to the next.
    const UINT id = RegisterTemplate(AllControlsTemplate());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDialog dialog(id);
        dialog.whileOpen = [&] { c.act(dialog); };
        EXPECT_EQ(dialog.DoModal(), c.expected);
    }
}

TEST(Dialog, CloseBoxAndEnterDoNothingWhileTheirButtonsAreDisabled) {
    ScriptedDialog dialog(RegisterTemplate(AllControlsTemplate()));
    bool stillOpen = false;
    dialog.whileOpen = [&] {
        // Closing the window counts as pressing Cancel and Enter as pressing OK, so disabling
        // these two buttons must block both routes.
        dialog.GetDlgItem(IDCANCEL)->EnableWindow(FALSE);
        dialog.GetDlgItem(IDOK)->EnableWindow(FALSE);
        WidgetOf(&dialog)->close();
        QTest::keyClick(ControlWidget(dialog, 101), Qt::Key_Return);
        // Lets queued events run first, so that a close that was merely delayed would show before
        // the dialog is judged to be still open.
        QCoreApplication::processEvents();
        stillOpen = WidgetOf(&dialog)->isVisible();
        // 5 is neither IDOK nor IDCANCEL, so the result proves that this call ended the dialog and
        // not one of the blocked routes.
        dialog.EndDialog(5);
    };
    EXPECT_EQ(dialog.DoModal(), 5);
    EXPECT_TRUE(stillOpen);
}

TEST(Dialog, EndedDuringInitialisationIsNeverShown) {
    struct ShowSpy : QObject {
        bool shown = false;
        // Returns false to pass each event on, so the spy watches the window without changing what
        // it does.
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Show) shown = true;
            return false;
        }
    } spy;
    ScriptedDialog dialog(RegisterTemplate(AllControlsTemplate()));
    bool destroyed = false;
    dialog.onInit = [&] {
        // The window already exists during initialisation, though it is not shown yet, so the
        // filter is in place before a show event could arrive.
        WidgetOf(&dialog)->installEventFilter(&spy);
        dialog.EndDialog(IDCANCEL);
        return TRUE;
    };
    dialog.onDestroy = [&] { destroyed = true; };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_FALSE(spy.shown);
    // Even a dialog that was not shown goes through its normal destruction, which cleanup in that
    // hook can rely on.
    EXPECT_TRUE(destroyed);
}

TEST(Dialog, CannotBeCreatedWithoutATemplateOrFromControlsItDoesNotProvide) {
    // No template is registered under 29999; DoModal reports the failed creation as -1.
    EXPECT_EQ(ScriptedDialog(29999).DoModal(), -1);
    // Each item stands alone in its template, so the -1 is caused by that item: a window class
    // that is not provided, a button style that is not, and an edit field with several lines.
    for (const platform::DialogItemTemplate& item : {
             platform::DialogItemTemplate{"SysListView32", 1, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 10, 10},
             Button(1, "Group", 0, 0, 10, 10, 7),  // a group box
             platform::DialogItemTemplate{WC_EDIT, 1, "", WS_CHILD | ES_MULTILINE, 0, 0, 0, 10, 10},
         }) {
        SCOPED_TRACE(item.windowClass);
        EXPECT_EQ(ScriptedDialog(RegisterTemplate(BasicTemplate({item}))).DoModal(), -1);
    }
}

TEST(Dialog, MessageMapRoutesToTheDerivedClassThenItsBases) {
    ScriptedDialog dialog(RegisterTemplate(AllControlsTemplate()));
    std::vector<std::string> calls;
    // Returns the sum of its arguments, so 20 and 22 must come back as 42: this shows that both
    // parameters and the result pass through the message map.
    dialog.onUser = [&](WPARAM w, LPARAM l) -> LRESULT {
        calls.push_back("user");
        return static_cast<LRESULT>(w) + l;
    };
    dialog.onButton = [&] { calls.push_back("button"); };
    LRESULT sum = 0;
    // Starts at -1, so the 0 expected below must be the answer to the unmapped message.
    LRESULT unhandled = -1;
    dialog.whileOpen = [&] {
        sum = dialog.SendMessage(WM_USER + 1, 20, 22);
        unhandled = dialog.SendMessage(WM_USER + 50);
        // Control 1005 does not exist, so its notification comes straight from WM_COMMAND.
        dialog.SendMessage(WM_COMMAND, MAKEWPARAM(1005, static_cast<int>(BN_CLICKED)));
        dialog.SendMessage(WM_COMMAND, MAKEWPARAM(1005, 1));  // another notification code: not mapped
        dialog.GetDlgItem(IDOK)->SendMessage(BM_CLICK);       // CDialog's own entry: OnOK
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(sum, 42);
    EXPECT_EQ(unhandled, 0);
    // "button" appears once: the notification with code 1 did not reach the handler.
    EXPECT_EQ(calls, (std::vector<std::string>{"user", "button"}));
}

TEST(Dialog, WorkerThreadSendsWaitForTheUserInterfaceThreadAndPostsArriveInOrder) {
    ScriptedDialog dialog(RegisterTemplate(AllControlsTemplate()));
    const auto uiThread = std::this_thread::get_id();
    std::vector<std::string> handled;
    // Notes the thread it runs on, and ends the dialog when w is 0. The worker's first message
    // carries 6 and 7 and returns 42, its second carries zeros and closes the dialog.
    dialog.onUser = [&](WPARAM w, LPARAM l) -> LRESULT {
        handled.push_back(std::this_thread::get_id() == uiThread ? "ui" : "other");
        if (w == 0) dialog.EndDialog(IDOK);
        return static_cast<LRESULT>(w) * l;
    };
    // Lives outside the hook because the thread goes on after the hook returns. Joining it inside
    // the hook would block the user interface thread that the worker's sends are waiting for.
    std::thread worker;
    LRESULT product = 0;
    CString textSeen;
    HWND handle = nullptr;
    dialog.whileOpen = [&] {
        handle = dialog.m_hWnd;
        worker = std::thread([&] {
            CWnd* label = dialog.GetDlgItem(100);
            label->SetWindowText("from the worker");
            label->GetWindowText(textSeen);
            // Returns only after the user interface thread has handled the message, so the post
            // that follows cannot overtake it.
            product = dialog.SendMessage(WM_USER + 1, 6, 7);
            dialog.PostMessage(WM_USER + 1, 0, 0);
        });
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // The join comes before the checks: after it the worker has finished writing product and
    // textSeen.
    worker.join();
    EXPECT_EQ(product, 42);
    EXPECT_EQ(textSeen, "from the worker");
    EXPECT_EQ(handled, (std::vector<std::string>{"ui", "ui"}));

    // The window is gone: messages to it from another thread neither block nor arrive.
    std::thread late([&] {
        EXPECT_EQ(SendMessage(handle, WM_USER + 1, 1, 1), 0);
        EXPECT_FALSE(PostMessage(handle, WM_USER + 1, 1, 1));
        EXPECT_FALSE(IsWindow(handle));
    });
    late.join();
    EXPECT_EQ(handled.size(), 2u);
}

// The bar is painted a moment after a position arrives, so a sender never waits for Qt's
// painting; the position itself is stored at once and clamped to the range.
TEST(Dialog, ProgressBarStoresPositionsAtOnceAndShowsThemSoonAfter) {
    ScriptedDialog dialog(RegisterTemplate(AllControlsTemplate()));
    struct Seen {
        LRESULT previous;
        LRESULT position;
    };
    // Filled by the worker and read by the test only after the join, so it needs no lock.
    std::vector<Seen> seen;
    std::thread worker;
    dialog.whileOpen = [&] {
        worker = std::thread([&] {
            CWnd* bar = dialog.GetDlgItem(105);
            bar->SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, 100));
            // 250 lies above the range and is stored as 100. The next call shows it: setting 75
            // returns 100 as the previous position, not 250.
            for (const WPARAM position : {WPARAM{40}, WPARAM{250}, WPARAM{75}}) {
                const LRESULT previous = bar->SendMessage(PBM_SETPOS, position);
                seen.push_back({previous, bar->SendMessage(PBM_GETPOS)});
            }
            // Posted after the last position, so the handler that looks at the widget runs when
            // all three have been stored.
            dialog.PostMessage(WM_USER + 1, 0, 0);
        });
    };
    dialog.onUser = [&](WPARAM, LPARAM) -> LRESULT {
        auto* bar = qobject_cast<QProgressBar*>(ControlWidget(dialog, 105));
        // The widget may lag behind the stored position, so the test waits up to 2 seconds with
        // events running and reads the maximum afterwards.
        EXPECT_TRUE(QTest::qWaitFor([bar] { return bar->value() == 75; }, 2000)) << bar->value();
        EXPECT_EQ(bar->maximum(), 100);
        dialog.EndDialog(IDOK);
        return 0;
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    worker.join();
    // An ASSERT, because the checks after it index three entries.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].previous, 0);
    EXPECT_EQ(seen[0].position, 40);
    EXPECT_EQ(seen[1].previous, 40);
    EXPECT_EQ(seen[1].position, 100);
    EXPECT_EQ(seen[2].previous, 100);
    EXPECT_EQ(seen[2].position, 75);
}

TEST(Dialog, ComboboxItemsComeFromTheDialogInitialisationRecordsBeforeTheExchange) {
    const UINT id = RegisterTemplate(
        BasicTemplate({ComboList(104, 8, 8, 100, 60), ComboList(105, 8, 30, 100, 60), ComboList(106, 8, 52, 100, 60)}));
    const std::vector<platform::DialogInitRecord> records = {
        {104, platform::DLGINIT_CB_ADDSTRING, "Basic"},
        {104, platform::DLGINIT_CB_ADDSTRING, "NTLM"},
        {105, platform::DLGINIT_CB_ADDSTRING, "One"},
        {105, platform::DLGINIT_CB_ADDSTRING, "Two"},
        {105, platform::DLGINIT_CB_ADDSTRING, "Three"},
        {106, platform::DLGINIT_CB_ADDSTRING, "Alone"},
    };
    // The records go under the template's id, which is how the dialog finds them when it is
    // created.
    platform::RegisterResource(platform::kDialogInitResourceType, id, platform::BuildDialogInit(records));

    ScriptedDialog dialog(id);
    // The exchange loads these as selections: index 1 of the first list is "NTLM", index 2 of the
    // second is "Three". That works only if the items are in the lists before the exchange.
    int first = 1;
    int second = 2;
    dialog.exchange = [&](CDataExchange* dx) {
        DDX_CBIndex(dx, 104, first);
        DDX_CBIndex(dx, 105, second);
    };
    dialog.whileOpen = [&] {
        auto* combo = qobject_cast<QComboBox*>(ControlWidget(dialog, 105));
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->count(), 3);
        EXPECT_EQ(combo->itemText(0), "One");
        EXPECT_EQ(combo->currentText(), "Three");
        EXPECT_EQ(qobject_cast<QComboBox*>(ControlWidget(dialog, 104))->currentText(), "NTLM");
        // Adding items selects none of them.
        EXPECT_EQ(dialog.GetDlgItem(106)->SendMessage(CB_GETCURSEL), CB_ERR);
        combo->setCurrentIndex(0);
        // The outcome of the save becomes the dialog's result, so the IDOK expected below also
        // proves that the exchange passed.
        dialog.EndDialog(dialog.UpdateData(TRUE) ? IDOK : IDCANCEL);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST(Dialog, DamagedInitialisationRecordsFailTheDialog) {
    const UINT id = RegisterTemplate(BasicTemplate({ComboList(104, 8, 8, 100, 60)}));
    std::vector<BYTE> records = platform::BuildDialogInit(
        std::vector<platform::DialogInitRecord>{{104, platform::DLGINIT_CB_ADDSTRING, "Basic"}});
    // A record begins with two bytes of id and two of message, so byte 4 is the low byte of the
    // length. It changes from 6, for "Basic" and its zero, to 64, far more than the block holds.
    records[4] = 0x40;  // a length past the end
    platform::RegisterResource(platform::kDialogInitResourceType, id, records);
    EXPECT_EQ(ScriptedDialog(id).DoModal(), -1);
}

TEST(DialogInit, RecordsAreLittleEndianIdMessageLengthAndTextWithItsZero) {
    const std::vector<platform::DialogInitRecord> records = {{1013, 0x0403, "Ab"}, {1024, 0x0403, ""}};
    const std::vector<BYTE> bytes = platform::BuildDialogInit(records);
    // 1013 is 0x03F5 and is stored as F5 03, then come the message as 03 04 and the length 3,
    // which counts "Ab" and its zero. The second record starts with 00 04 for 1024 and has length
    // 1, the zero of an empty text. The last two zero bytes stand where the next id would be and
    // end the block.
    const std::vector<BYTE> expected = {0xF5, 0x03, 0x03, 0x04, 0x03, 0x00, 0x00, 0x00, 'A', 'b', 0x00, 0x00, 0x04,
        0x03, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(bytes, expected);

    std::vector<platform::DialogInitRecord> parsed;
    ASSERT_TRUE(platform::ParseDialogInit(bytes, parsed));
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].controlId, 1013);
    EXPECT_EQ(parsed[0].text, "Ab");
    EXPECT_EQ(parsed[1].text, "");
    // Cut anywhere before its closing zero, the block is refused.
    for (std::size_t size = 0; size + 2 < bytes.size(); ++size) {
        EXPECT_FALSE(platform::ParseDialogInit(std::span(bytes).first(size), parsed)) << size;
    }
}

TEST(Dialog, ANestedDialogIsOwnedByTheMainWindowAndBlocksIt) {
    const UINT id = RegisterTemplate(AllControlsTemplate());
    ScriptedDialog outer(id);
    bool ownedByOuter = false;
    bool innerIsModal = false;
    INT_PTR innerResult = 0;
    outer.whileOpen = [&] {
        // The inner dialog takes its owner from the application's main window, so the outer one
        // has to be set there before the inner one runs.
        AfxGetApp()->m_pMainWnd = &outer;
        ScriptedDialog inner(id);
        inner.whileOpen = [&] {
            // Both facts hold only while the inner dialog is open, so they are noted inside its
            // own hook and checked after both runs.
            ownedByOuter = WidgetOf(&inner)->parentWidget() == WidgetOf(&outer);
            innerIsModal = QApplication::activeModalWidget() == WidgetOf(&inner);
            inner.EndDialog(IDOK);
        };
        innerResult = inner.DoModal();
        // The outer dialog is local to this test; a pointer left behind would outlive it and reach
        // later tests.
        AfxGetApp()->m_pMainWnd = nullptr;
        outer.EndDialog(IDCANCEL);
    };
    // The two dialogs end with different codes, so a result handed to the wrong DoModal call would
    // be noticed.
    EXPECT_EQ(outer.DoModal(), IDCANCEL);
    EXPECT_EQ(innerResult, IDOK);
    EXPECT_TRUE(ownedByOuter);
    EXPECT_TRUE(innerIsModal);
}
