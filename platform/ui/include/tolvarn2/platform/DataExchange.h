// Data exchange between a dialog's controls and its members, with validation.
//
// A failed exchange step shows its message, marks its control for the focus and fails the
// exchange; every later DDX_/DDV_ call of the same exchange does nothing, and code of
// one's own in DoDataExchange checks HasFailed() (or returns after calling Fail()).
#pragma once

#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/Messages.h"
#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

class CWnd;

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}

    // The control's window, remembered as the one to return to if the exchange fails;
    // null when the dialog has no such control.
    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id);  // the same, and its text is selected on failure
    // Fails the exchange: focus (and, for an edit control, selection) go to the control
    // prepared last. Shows nothing itself.
    void Fail();
    bool HasFailed() const { return m_failed; }

    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;  // TRUE: controls to members

private:
    int m_idLastControl = 0;
    bool m_bEditLastControl = false;
    bool m_failed = false;
};

void DDX_Text(CDataExchange* dx, int id, CString& value);
// Decimal digits, blanks around them allowed; anything else or a value beyond 32 bits
// fails with "Please enter an unsigned integer.".
void DDX_Text(CDataExchange* dx, int id, UINT& value);
// A decimal number; anything else, or infinity or NaN, fails with "Please enter a number.".
void DDX_Text(CDataExchange* dx, int id, double& value);
// Check state: BST_UNCHECKED 0 or BST_CHECKED 1.
void DDX_Check(CDataExchange* dx, int id, int& value);
// Selection index of a combobox; -1 for none.
void DDX_CBIndex(CDataExchange* dx, int id, int& index);
// Attaches the control object to the dialog's control, once.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

// After the DDX_Text of the value: outside [minValue, maxValue] fails with
// "Please enter a number between <min> and <max>." (saving only).
void DDV_MinMaxDouble(CDataExchange* dx, double const& value, double minValue, double maxValue);

}  // namespace tolvarn2
