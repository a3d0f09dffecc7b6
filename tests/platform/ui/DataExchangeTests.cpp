// Data exchange: members into controls and back, and each way a field can fail with the
// message it shows and the focus it takes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "UiTesting.h"
#include "tolvarn2/platform/AfxResources.h"
#include "tolvarn2/platform/Controls.h"
#include "tolvarn2/platform/WindowStyles.h"

using namespace tolvarn2;

using namespace uitest;

namespace {

// The tests fill this with brace lists, so the order of the members matters; it is also the order
// in which Exchange handles them.
struct Fields {
    CString text;
    UINT offset = 0;
    double limit = 0.0;
    int check = 0;
    int choice = 0;
    CString after;  // exchanged last: shows whether a failure stopped the exchange
};

enum : int { kText = 1001, kOffset = 1002, kLimit = 1003, kCheck = 1004, kChoice = 1006, kAfter = 1007 };

// The lambda runs once, on the first call, and the static keeps its id. The tests of this file
// that ask again get the same template and do not register it a second time.
UINT FieldsTemplate() {
    static const UINT id = [] {
        const UINT templateId = RegisterTemplate(BasicTemplate({
            Edit(kText, 8, 8, 100, 14),
            Edit(kOffset, 8, 24, 100, 14),
            Edit(kLimit, 8, 40, 100, 14),
            Button(kCheck, "Check", 8, 56, 80, 10, BS_AUTOCHECKBOX),
            ComboList(kChoice, 8, 70, 100, 60),
            Edit(kAfter, 8, 88, 100, 14),
        }));
        // Registered under the template's own id, which ties the items to this dialog. The combo
        // box needs them before DDX_CBIndex can select one by its index.
        platform::RegisterResource(platform::kDialogInitResourceType, templateId,
            platform::BuildDialogInit(std::vector<platform::DialogInitRecord>{
                {kChoice, platform::DLGINIT_CB_ADDSTRING, "zero"}, {kChoice, platform::DLGINIT_CB_ADDSTRING, "one"},
                {kChoice, platform::DLGINIT_CB_ADDSTRING, "two"}}));
        return templateId;
    }();
    return id;
}

// The same calls serve both directions; dx decides whether members go to the controls or come
// back.
void Exchange(CDataExchange* dx, Fields& f) {
    DDX_Text(dx, kText, f.text);
    DDX_Text(dx, kOffset, f.offset);
    DDX_Text(dx, kLimit, f.limit);
    // Names no control, so it must directly follow the DDX_Text of the limit: a value out of range
    // puts the focus on the field exchanged just before.
    DDV_MinMaxDouble(dx, f.limit, 0.0, 200000000.0);
    DDX_Check(dx, kCheck, f.check);
    DDX_CBIndex(dx, kChoice, f.choice);
    DDX_Text(dx, kAfter, f.after);
}

// Gives null if the control is not a line edit. Callers use the result unchecked, so id must be
// one of the Edit items of the template.
QLineEdit* EditOf(const CWnd& dialog, int id) { return qobject_cast<QLineEdit*>(ControlWidget(dialog, id)); }

}  // namespace

TEST(DataExchange, MembersGoIntoTheControlsAndComeBackAsTyped) {
    // 4294967295 is the largest 32-bit unsigned value; showing it as typed proves that it does not
    // pass through a signed number.
    Fields fields{"http://host/file", 4294967295u, 0.5, 1, 2, "kept"};
    ScriptedDialog dialog(FieldsTemplate());
    dialog.exchange = [&](CDataExchange* dx) { Exchange(dx, fields); };
    bool saved = false;
    dialog.whileOpen = [&] {
        EXPECT_EQ(EditOf(dialog, kText)->text(), "http://host/file");
        EXPECT_EQ(EditOf(dialog, kOffset)->text(), "4294967295");
        EXPECT_EQ(EditOf(dialog, kLimit)->text(), "0.5");
        EXPECT_TRUE(qobject_cast<QCheckBox*>(ControlWidget(dialog, kCheck))->isChecked());
        EXPECT_EQ(qobject_cast<QComboBox*>(ControlWidget(dialog, kChoice))->currentText(), "two");

        // Text comes back exactly as typed, while the number fields accept spaces around the
        // number, a plus sign and an exponent. 2e8 is the upper limit itself, so the range
        // includes its ends.
        EditOf(dialog, kText)->setText("  spaces kept  ");
        EditOf(dialog, kOffset)->setText(" +17 ");
        EditOf(dialog, kLimit)->setText("2e8");
        qobject_cast<QCheckBox*>(ControlWidget(dialog, kCheck))->setChecked(false);
        qobject_cast<QComboBox*>(ControlWidget(dialog, kChoice))->setCurrentIndex(0);
        // The explicit save is what fills the members here; the EndDialog call after it just
        // closes the dialog.
        saved = dialog.UpdateData(TRUE) != FALSE;
        dialog.EndDialog(IDOK);
    };
    // Must exist before DoModal, so that a message box raised during the run is recorded in shown.
    AnsweredBoxes boxes;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(fields.text, "  spaces kept  ");
    EXPECT_EQ(fields.offset, 17u);
    EXPECT_EQ(fields.limit, 200000000.0);
    EXPECT_EQ(fields.check, 0);
    EXPECT_EQ(fields.choice, 0);
}

TEST(DataExchange, AFieldThatFailsShowsItsMessageTakesTheFocusAndStopsTheExchange) {
    struct Case {
        int field;
        const char* typed;
        const char* message;
    };
    const char* const kUnsigned = "Please enter an unsigned integer.";
    const char* const kNumber = "Please enter a number.";
    const char* const kRange = "Please enter a number between 0 and 200000000.";
    // The cases sit close to the limits: 4294967296 is one more than an unsigned 32-bit number
    // holds, 1e999 is too large for a double, and -0.001 and 200000000.5 are numbers just outside
    // the range, so they get the range message.
    const std::vector<Case> cases = {
        {kOffset, "", kUnsigned},
        {kOffset, "abc", kUnsigned},
        {kOffset, "-1", kUnsigned},
        {kOffset, "12x", kUnsigned},
        {kOffset, "4294967296", kUnsigned},
        {kOffset, "1.5", kUnsigned},
        {kLimit, "", kNumber},
        {kLimit, "1,5", kNumber},
        {kLimit, "fast", kNumber},
        {kLimit, "nan", kNumber},
        {kLimit, "inf", kNumber},
        {kLimit, "1e999", kNumber},
        {kLimit, "-0.001", kRange},
        {kLimit, "200000000.5", kRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed));
        // The last member starts as "before" while its control gets "after". If it still reads
        // "before" at the end, the exchange stopped at the failing field.
        Fields fields{"", 0, 0.0, 0, 0, "before"};
        ScriptedDialog dialog(FieldsTemplate());
        dialog.exchange = [&](CDataExchange* dx) { Exchange(dx, fields); };
        // Starts as true, so the EXPECT_FALSE below can pass only if UpdateData ran and reported
        // the failure.
        bool saved = true;
        bool focused = false;
        QString selected;
        dialog.whileOpen = [&] {
            // Both number fields first get a valid value, then the tested one is overwritten, so
            // exactly one field can fail.
            EditOf(dialog, kOffset)->setText("5");
            EditOf(dialog, kLimit)->setText("5");
            EditOf(dialog, c.field)->setText(c.typed);
            EditOf(dialog, kAfter)->setText("after");
            saved = dialog.UpdateData(TRUE) != FALSE;
            // Asks the dialog window for its focus widget, which works even when the test's window
            // is not the active one on the desktop.
            focused = WidgetOf(&dialog)->focusWidget() == ControlWidget(dialog, c.field);
            selected = EditOf(dialog, c.field)->selectedText();
            dialog.EndDialog(IDCANCEL);
        };
        AnsweredBoxes boxes;
        dialog.DoModal();
        EXPECT_FALSE(saved);
        // An ASSERT, because the next line reads the first box.
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, c.message);
        EXPECT_TRUE(focused);
        // The whole entry is selected, so the user's next key replaces it.
        EXPECT_EQ(selected, c.typed);
        EXPECT_EQ(fields.after, "before");
    }
}

TEST(DataExchange, OwnChecksAfterAFailureAreSkippedAndOnlyTheFirstMessageShows) {
    Fields fields;
    ScriptedDialog dialog(FieldsTemplate());
    std::vector<int> checksRun;
    dialog.exchange = [&](CDataExchange* dx) {
        Exchange(dx, fields);
        // Own checks belong to saving, so the loading exchange at the start leaves here. After a
        // failed field, going on would show a second message for the same attempt.
        if (!dx->m_bSaveAndValidate || dx->HasFailed()) return;
        checksRun.push_back(1);
        if (fields.text.IsEmpty()) {
            AfxMessageBox("Please enter a non-empty URL to download");
            // PrepareEditCtrl picks the field that gets the focus and Fail then marks the exchange
            // as failed, so the order of the two calls matters.
            dx->PrepareEditCtrl(kText);
            dx->Fail();
        }
    };
    dialog.whileOpen = [&] {
        // The first save fails in Exchange, at the offset, and the own check does not run. The
        // second passes Exchange, finds the text empty and fails in the own check. That makes one
        // entry in checksRun but two messages.
        EditOf(dialog, kOffset)->setText("oops");
        EXPECT_FALSE(dialog.UpdateData(TRUE));
        EditOf(dialog, kOffset)->setText("1");
        EXPECT_FALSE(dialog.UpdateData(TRUE));
        EXPECT_EQ(WidgetOf(&dialog)->focusWidget(), ControlWidget(dialog, kText));
        dialog.EndDialog(IDCANCEL);
    };
    AnsweredBoxes boxes;
    dialog.DoModal();
    EXPECT_EQ(checksRun, std::vector<int>{1});
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].text, "Please enter an unsigned integer.");
    EXPECT_EQ(boxes.shown[1].text, "Please enter a non-empty URL to download");
}

TEST(DataExchange, OkRunsTheSavingExchangeAndEndsOnlyWhenItPasses) {
    Fields fields;
    ScriptedDialog dialog(FieldsTemplate());
    dialog.exchange = [&](CDataExchange* dx) { Exchange(dx, fields); };
    bool openAfterFailedOk = false;
    dialog.whileOpen = [&] {
        EditOf(dialog, kLimit)->setText("-5");
        dialog.GetDlgItem(kLimit)->SetFocus();
        // The template has no OK button, so the test sends the notification such a button would
        // send. The first one must save, fail on -5 and leave the dialog open.
        dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, static_cast<int>(BN_CLICKED)));
        openAfterFailedOk = WidgetOf(&dialog)->isVisible();
        EditOf(dialog, kLimit)->setText("12.25");
        // The lambda does not call EndDialog: the dialog ends because this second OK saves without
        // an error.
        dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, static_cast<int>(BN_CLICKED)));
    };
    AnsweredBoxes boxes;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(openAfterFailedOk);
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(fields.limit, 12.25);
}

TEST(DataExchange, ControlObjectsAreAttachedOnceAndDetachedWithTheWindow) {
    // Declared before the dialog and so destroyed after it; the object must still exist when the
    // window goes and detaches it.
    CEdit edit;
    CWnd* attachedDuringRun = nullptr;
    QString shown;
    ScriptedDialog dialog(FieldsTemplate());
    int exchanges = 0;
    dialog.exchange = [&](CDataExchange* dx) {
        ++exchanges;
        DDX_Control(dx, kText, edit);
    };
    dialog.whileOpen = [&] {
        // Runs DDX_Control a second time on an object that is already attached, which must change
        // nothing.
        dialog.UpdateData(TRUE);
        // Once attached, GetDlgItem returns the very object the test owns, as the comparison with
        // &edit shows.
        attachedDuringRun = dialog.GetDlgItem(kText);
        edit.SetWindowText("through the object");
        shown = EditOf(dialog, kText)->text();
        dialog.EndDialog(IDOK);
    };
    HWND handle = nullptr;
    // The handle is already set here, so the first exchange runs before this hook.
    dialog.onInit = [&] {
        handle = edit.m_hWnd;
        return TRUE;
    };
    dialog.DoModal();
    // One exchange loads the dialog at the start, the other comes from UpdateData.
    EXPECT_EQ(exchanges, 2);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(attachedDuringRun, &edit);
    EXPECT_EQ(shown, "through the object");
    EXPECT_EQ(edit.m_hWnd, nullptr);
}
