// CDialog: the modal run of a dialog and its standard commands.
#include <QApplication>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "DialogWindow_qt.h"
#include "tolvarn2/platform/AfxResources.h"
#include "tolvarn2/platform/CDialog.h"
#include "tolvarn2/platform/CWinApp.h"
#include "tolvarn2/platform/CWnd.h"
#include "tolvarn2/platform/DialogTemplate.h"
#include "tolvarn2/platform/MessageMap.h"
#include "tolvarn2/platform/Messages.h"
#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

using platform::ui::DialogWindow;
using platform::ui::NativeWindow;
using platform::ui::OnWindowThread;
using platform::ui::OwnerWidget;
using platform::ui::WindowRouter;

namespace {

// Adds the combobox items of the dialog's initialisation records; false when the records
// are damaged or name a control or message the dialog cannot take.
bool ExecuteDialogInit(CWnd& dialog, UINT templateId) {
    // No initialisation data means there is nothing to add, so it counts as success; false makes
    // OnInitDialog end the dialog.
    const auto data = platform::FindResource(platform::kDialogInitResourceType, templateId);
    if (data.empty()) return true;
    std::vector<platform::DialogInitRecord> records;
    if (!platform::ParseDialogInit(data, records)) return false;
    for (const auto& record : records) {
        // Items go in one by one, so a bad record stops the loop with the items before it already
        // in their lists.
        CWnd* control = dialog.GetDlgItem(record.controlId);
        if (control == nullptr || record.message != platform::DLGINIT_CB_ADDSTRING) return false;
        if (control->SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(record.text.c_str())) < 0) return false;
    }
    return true;
}

}  // namespace

CDialog::CDialog(UINT templateId, CWnd* parent) : m_pParentWnd(parent), m_templateId(templateId) {}

CDialog::~CDialog() = default;

INT_PTR CDialog::DoModal() {
    // Returns -1, which is neither IDOK nor IDCANCEL, when no QApplication exists or the caller is
    // on another thread.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr || !platform::ui::OnUiThreadNow())
        return -1;
    const platform::DialogTemplate* dialogTemplate = platform::FindDialogTemplate(m_templateId);
    // A non-null m_hWnd means this object already has a window, so a second run of the same object
    // is refused.
    if (dialogTemplate == nullptr || m_hWnd != nullptr) return -1;
    std::unique_ptr<DialogWindow> window = DialogWindow::Create(*dialogTemplate, OwnerWidget(this, m_pParentWnd));
    if (!window) return -1;

    // Must come before the dispatch, which reaches this object through m_hWnd, null until now.
    WindowRouter::Attach(*this, *window);
    NativeWindow* firstTabStop = window->FirstTabStop();
    // By the Windows convention a handler returns nonzero to let the first tab stop take the
    // focus, and zero when it has set the focus itself.
    const LRESULT setFocus = WindowRouter::Dispatch(
        m_hWnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop != nullptr ? firstTabStop->Handle() : nullptr), 0);
    // OnInitDialog may already have called EndDialog; a dialog that has ended gets no focus.
    if (setFocus != 0 && firstTabStop != nullptr && !window->Ended()) {
        if (QWidget* widget = firstTabStop->Widget()) widget->setFocus(Qt::TabFocusReason);
    }

    const int result = window->RunModal();
    // Sent while window still owns the native dialog, which is released when this function
    // returns.
    window->SendDestroy();
    return result;
}

void CDialog::EndDialog(int result) {
    OnWindowThread(m_hWnd, [this, result] {
        // Only tells the window to end; its teardown stays with DoModal. A handle that is not a
        // dialog's is ignored.
        if (auto* window = dynamic_cast<DialogWindow*>(NativeWindow::FromHandle(m_hWnd))) window->End(result);
    });
}

const platform::MessageMap& CDialog::GetMessageMap() const {
    static const platform::MessageMap map(
        CWnd::GetMessageMap(), {
                                   platform::MessageEntry(WM_INITDIALOG, &CDialog::HandleInitDialog),
                                   platform::CommandEntry(BN_CLICKED, IDOK, &CDialog::OnOK),
                                   platform::CommandEntry(BN_CLICKED, IDCANCEL, &CDialog::OnCancel),
                               });
    return map;
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return OnInitDialog(); }

BOOL CDialog::OnInitDialog() {
    // The order matters: list items are added first, so that UpdateData(FALSE) can select among
    // them. If the first step fails, the second is skipped.
    if (!ExecuteDialogInit(*this, m_templateId) || !UpdateData(FALSE)) {
        EndDialog(-1);
        return FALSE;
    }
    return TRUE;
}

void CDialog::OnOK() {
    // When the exchange fails, the dialog stays open for the user to correct the input.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

// Ends without UpdateData, so what was typed is not copied to the members.
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

}  // namespace tolvarn2
