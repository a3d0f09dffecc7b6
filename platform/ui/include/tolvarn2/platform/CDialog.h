// A modal dialog built from a registered dialog template.
#pragma once

#include "tolvarn2/platform/CWnd.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

class CDialog : public CWnd {
public:
    // templateId: the number of a template registered with platform::RegisterDialogTemplate.
    // parent: the owner; null means the application's main window, if there is one.
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    static const CRuntimeClass runtimeClass;
    const CRuntimeClass* GetRuntimeClass() const override { return &runtimeClass; }

    // Creates the dialog and its controls, adds the combobox items of the template's
    // dialog-initialisation resource, runs OnInitDialog, shows the dialog (unless
    // EndDialog was called already) and runs a nested event loop until EndDialog. The
    // owner is disabled meanwhile. Returns the code given to EndDialog, or -1 when the
    // dialog could not be created (no template, a control class it does not know, no
    // application object). The window is destroyed before this returns.
    virtual INT_PTR DoModal();
    // Ends the modal loop with the code; the window stays until DoModal destroys it.
    void EndDialog(int result);

    UINT GetTemplateId() const { return m_templateId; }

    const platform::MessageMap& GetMessageMap() const override;

protected:
    // Loads the controls from the members (UpdateData(FALSE)); TRUE lets the dialog give
    // the focus to the first control with WS_TABSTOP.
    virtual BOOL OnInitDialog();
    // IDOK: UpdateData(TRUE) and, if it passes, EndDialog(IDOK).
    virtual void OnOK();
    // IDCANCEL (the Cancel button, Escape, and the close box by default): EndDialog(IDCANCEL).
    virtual void OnCancel();

    CWnd* m_pParentWnd;

private:
    LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);

    UINT m_templateId;
};

}  // namespace tolvarn2
#pragma GCC visibility pop
