// What a screen reader finds in the dialogs, read through Qt's accessibility (which AT-SPI
// serves to the desktop's screen readers) while the dialogs run on a real X server.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMetaObject>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "DialogTesting.h"
#include "ScriptedSettings.h"
#include "app/CCredentialsDlg.h"
#include "peers/Nginx.h"
#include "peers/TempDir.h"
#include "tolvarn2/progress/ProgressResources.h"

using namespace tolvarn2;

namespace {

using namespace std::chrono_literals;

// One control of a dialog as its accessible object presents it.
struct Accessible {
    QAccessible::Role role;
    std::string name;
    // Focusable, enabled and visible at the moment of reading.
    bool takesInput;
    std::string value;     // of a control with a value, as a number
    std::string labelled;  // the text of the label it is labelled by, a relation screen readers read
};

// Returns the name of the first label related to the control, or an empty string when it has none,
// so a missing label shows up as a mismatch in the tests.
std::string LabelOf(QAccessibleInterface* control) {
    for (const auto& [label, relation] : control->relations(QAccessible::Label)) {
        if (label != nullptr) return label->text(QAccessible::Name).toStdString();
    }
    return {};
}

// The controls of the visible dialog with that caption, on the user-interface thread.
std::vector<Accessible> AccessibleControls(const CWnd& dialog) {
    // The caption is the only link between the CWnd and its Qt widget, so a second visible window
    // with the same caption would have its controls added to the list too.
    const QString caption = QString::fromStdString(dialogtest::WindowText(dialog));
    std::vector<Accessible> controls;
    const auto read = [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible() || widget->windowTitle() != caption) continue;
            QAccessibleInterface* window = QAccessible::queryAccessibleInterface(widget);
            // Only direct children are read, in the order Qt reports them. A widget without an
            // accessible object adds nothing.
            for (int i = 0; window != nullptr && i < window->childCount(); ++i) {
                QAccessibleInterface* child = window->child(i);
                const QAccessible::State state = child->state();
                QAccessibleValueInterface* value = child->valueInterface();
                // Everything is copied into plain values here, so the list stays usable after the
                // dialog has closed. A control without a value interface gets an empty value,
                // which differs from a value of "0".
                controls.push_back({child->role(), child->text(QAccessible::Name).toStdString(),
                    state.focusable && !state.disabled && !state.invisible,
                    value != nullptr ? value->currentValue().toString().toStdString() : "", LabelOf(child)});
            }
        }
    };
    // The lambda works on this function's locals by reference and the list is returned right
    // after, so this relies on the call coming back only once the lambda has run. Callers arrive
    // both from a dialog's message handler and from a test's own thread.
    dialogtest::RunOnUiThread(read);
    return controls;
}

// Keeps the order and the duplicates, so comparing the result with a literal list checks the
// number and order of the controls as well as their names.
std::vector<std::string> NamesOf(const std::vector<Accessible>& controls, QAccessible::Role role) {
    std::vector<std::string> names;
    for (const Accessible& control : controls) {
        if (control.role == role) names.push_back(control.name);
    }
    return names;
}

// A control without a label contributes an empty entry instead of being left out, which keeps the
// list in step with that of NamesOf for the same role.
std::vector<std::string> LabelsOf(const std::vector<Accessible>& controls, QAccessible::Role role) {
    std::vector<std::string> labels;
    for (const Accessible& control : controls) {
        if (control.role == role) labels.push_back(control.labelled);
    }
    return labels;
}

void ExpectANameForEveryControlThatTakesInput(const std::vector<Accessible>& controls) {
    // With no controls the loop below would pass without checking anything. A failed ASSERT leaves
    // only this helper; the calling test runs on.
    ASSERT_FALSE(controls.empty());
    for (const Accessible& control : controls) {
        if (control.takesInput) {
            // The role is printed because the name, the usual way to tell controls apart, is what
            // is missing.
            EXPECT_NE(control.name, "") << "a control of role " << control.role;
        }
    }
}

TEST(Accessibility, EveryFieldOfTheSettingsIsNamedByItsLabel) {
    // Declared outside the script, which fills it by reference while the dialog is up; the
    // comparisons run after DoModal has returned.
    std::vector<Accessible> controls;
    ScriptedSettings dialog([&](ScriptedSettings& d) {
        controls = AccessibleControls(d);
        return IDCANCEL;
    });
    dialog.DoModal();
    ExpectANameForEveryControlThatTakesInput(controls);
    const std::vector<std::string> fields{"URL to Download:", "File to download into:", "HTTP Username:",
        "HTTP Password:", "Proxy Server:", "Proxy Username:", "Proxy Password:", "Resume Download at file offset:",
        "Limit Speed (KB/S) 0 to Disable", "Referrer Header:", "Accept Types Header:"};
    // The name and the label relation are checked separately, since a field could carry the right
    // name without being tied to its label.
    EXPECT_EQ(NamesOf(controls, QAccessible::EditableText), fields);
    EXPECT_EQ(LabelsOf(controls, QAccessible::EditableText), fields);
    // On Linux Qt names a list by its selection and gives its label as the relation.
    EXPECT_EQ(LabelsOf(controls, QAccessible::ComboBox),
        (std::vector<std::string>{"Connection Type:", "Proxy Preauth Scheme", "HTTP Preauth Scheme"}));
    EXPECT_EQ(NamesOf(controls, QAccessible::Button),
        (std::vector<std::string>{"Choose the file to download into", "Download", "OK", "Cancel"}));
    // Only the number is fixed here; that the enabled ones have names is covered by the helper
    // above.
    EXPECT_EQ(NamesOf(controls, QAccessible::CheckBox).size(), 10u);
}

// The question for credentials, read once it is up.
class ReadCredentials : public CCredentialsDlg {
public:
    ReadCredentials() : CCredentialsDlg("Log in to example.org") {}
    const platform::MessageMap& GetMessageMap() const override {
        // Built on first use and chained to the base class's map, so the messages of
        // CCredentialsDlg still reach their handlers.
        static const platform::MessageMap map(
            CCredentialsDlg::GetMessageMap(), {platform::MessageEntry(kRead, &ReadCredentials::OnRead)});
        return map;
    }
    std::vector<Accessible> m_controls;

protected:
    static constexpr UINT kRead = WM_APP + 5;
    BOOL OnInitDialog() override {
        CCredentialsDlg::OnInitDialog();
        // Posted, not sent: a sent message would be handled inside OnInitDialog, before the dialog
        // is visible, and AccessibleControls skips invisible windows.
        PostMessage(kRead);
        return TRUE;
    }

private:
    void OnRead() {
        // The controls must be read before EndDialog, while the window is still on screen.
        m_controls = AccessibleControls(*this);
        EndDialog(IDCANCEL);
    }
};

TEST(Accessibility, TheCredentialsFieldsAreNamedByTheirLabels) {
    ReadCredentials dialog;
    dialog.DoModal();
    // Had the posted message never been handled, the list would be empty and this check would
    // fail.
    ExpectANameForEveryControlThatTakesInput(dialog.m_controls);
    EXPECT_EQ(
        NamesOf(dialog.m_controls, QAccessible::EditableText), (std::vector<std::string>{"User name:", "Password:"}));
}

// A download in progress, read from a thread of the test, then cancelled.
class ReadProgress : public CCorvanDlg2 {
public:
    // The dialog runs its modal loop on the calling thread while a second thread samples it and
    // then cancels. The results are left in the members, to be read once DoModal has returned.
    INT_PTR DoModal() override {
        const dialogtest::Watchdog watchdog(20s, [this] { Abort(); });
        dialogtest::UserThread user([this] {
            // Read when nothing changed meanwhile: the bar shows a new position a moment
            // after it is set, and the texts change as the download goes on.
            dialogtest::WaitUntil([&] {
                // The figures are read before and after the snapshot of the controls, and the
                // attempt counts only if they agree. With the position at 12 before and 13 after,
                // the snapshot could belong to either, so it is taken again.
                const std::string position = std::to_string(m_ctrlProgress.GetPos());
                const std::string status = dialogtest::ControlText(*this, progress::IDC_STATUS);
                const std::string timeLeft = dialogtest::ControlText(*this, progress::IDC_TIME_LEFT);
                m_controls = AccessibleControls(*this);
                const bool still = position == std::to_string(m_ctrlProgress.GetPos()) &&
                                   status == dialogtest::ControlText(*this, progress::IDC_STATUS) &&
                                   timeLeft == dialogtest::ControlText(*this, progress::IDC_TIME_LEFT);
                // Stored on every attempt, including rejected ones, so these members and
                // m_controls belong to the same pass.
                m_position = position;
                m_status = status;
                m_timeLeft = timeLeft;
                const auto bar = std::find_if(m_controls.begin(), m_controls.end(),
                    [](const Accessible& control) { return control.role == QAccessible::ProgressBar; });
                // Position 0 is refused so that the bar has really moved, and the time left must
                // have appeared. The test against end() has to precede the access to the bar's
                // value.
                return still && position != "0" && !timeLeft.empty() && bar != m_controls.end() &&
                       bar->value == position;
            });
            // Clicked whether or not the wait succeeded, so the dialog does not stay open for the
            // whole download after a failed wait.
            GetDlgItem(IDCANCEL)->SendMessage(BM_CLICK);
        });
        const INT_PTR result = CCorvanDlg2::DoModal();
        // The thread uses this object and its members, so it must finish before the caller reads
        // them or destroys the dialog.
        user.Join();
        return result;
    }

    std::vector<Accessible> m_controls;
    std::string m_position;
    std::string m_status;
    std::string m_timeLeft;
};

TEST(Accessibility, TheProgressDialogReadsItsValueStatusAndTimeLeft) {
    peers::Nginx nginx;
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    peers::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // 4 << 20 is 4194304 bytes. The transfer has to be still running when the other thread reads
    // the dialog, so size and slow path belong together.
    nginx.PutFile("big.bin", 4u << 20);
    const dialogtest::MessageBoxes boxes;
    ReadProgress dialog;
    dialog.m_url = nginx.HttpUrl("/slow/big.bin").c_str();
    dialog.m_targetPath = dir.File("big.bin").c_str();
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);

    ExpectANameForEveryControlThatTakesInput(dialog.m_controls);
    EXPECT_EQ(NamesOf(dialog.m_controls, QAccessible::Button), (std::vector<std::string>{"Cancel"}));
    std::vector<std::string> values;
    for (const Accessible& control : dialog.m_controls) {
        if (control.role == QAccessible::ProgressBar) values.push_back(control.value);
    }
    // Comparing lists also requires that there is exactly one progress bar.
    EXPECT_EQ(values, (std::vector<std::string>{dialog.m_position}));
    const std::vector<std::string> texts = NamesOf(dialog.m_controls, QAccessible::StaticText);
    for (const std::string& shown : {dialog.m_status, dialog.m_timeLeft, std::string("Estimated time left:")}) {
        // An empty text could match an unnamed static control in the search below and prove
        // nothing.
        EXPECT_NE(shown, "");
        EXPECT_NE(std::find(texts.begin(), texts.end(), shown), texts.end()) << shown;
    }
}

}  // namespace
