// Data exchange: text, numbers, check states and selections between controls and members.
#include "tolvarn2/platform/DataExchange.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>

#include "tolvarn2/platform/AfxMessageBox.h"
#include "tolvarn2/platform/AsciiText.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/CWnd.h"

namespace tolvarn2 {

namespace {

// Moves values between a dialog's controls and the variables bound to them; m_bSaveAndValidate
// gives the direction, true for reading the controls and false for filling them. The DDX functions
// first record their control through PrepareCtrl or PrepareEditCtrl, so that Fail knows where to
// put the focus. After a failure the later calls return at once. A DDV check must directly follow
// the DDX call for its value, since it reports against the control prepared last.
constexpr const char* kEnterUnsigned = "Please enter an unsigned integer.";
constexpr const char* kEnterNumber = "Please enter a number.";

CWnd* Control(CDataExchange* dx, int id) {
    CWnd* control = dx->m_pDlgWnd->GetDlgItem(id);
    if (control == nullptr) dx->Fail();  // a template without the control: nothing to exchange
    return control;
}

bool ParseUnsigned(std::string_view text, UINT& value) {
    text = platform::Trimmed(text, platform::kWhiteSpace);
    // std::from_chars accepts no leading plus sign, so it is removed here; a plus alone then
    // counts as empty.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // Both tests are needed: "4x" parses as 4 but stops before the x, and a number too large for
    // UINT reports an error.
    return error == std::errc() && end == text.data() + text.size();
}

// Always with a '.' whatever the locale, as people type numbers into these fields.
bool ParseDouble(std::string_view text, double& value) {
    text = platform::Trimmed(text, platform::kWhiteSpace);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // std::from_chars also reads "inf" and "nan", which are refused here.
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

CString FormatDouble(double value) {
    char buffer[64];
    // Fifteen significant digits show 0.1 as 0.1, without digits from its binary form.
    // std::to_chars writes no closing zero, so the length is passed on.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    return CString(buffer, static_cast<int>(result.ptr - buffer));
}

void FailWith(CDataExchange* dx, const char* message) {
    // The box comes first, so that Fail sets the focus after the user has closed it.
    AfxMessageBox(message, MB_OK | MB_ICONWARNING);
    dx->Fail();
}

// A number typed into an edit control: shown with format, read back with parse, and a
// text that does not parse is refused with the message and fails the exchange.
template <class Number, class Parse, class Format>
void ExchangeNumberText(CDataExchange* dx, int id, Number& value, Parse parse, Format format, const char* invalid) {
    if (dx->HasFailed()) return;
    dx->PrepareEditCtrl(id);
    CWnd* control = Control(dx, id);
    if (control == nullptr) return;
    if (dx->m_bSaveAndValidate) {
        CString text;
        control->GetWindowText(text);
        // Parsed into a local, so a refused text leaves the caller's value as it was.
        Number parsed{};
        if (!parse(text.str(), parsed)) return FailWith(dx, invalid);
        value = parsed;
    } else {
        control->SetWindowText(format(value));
    }
}

// A number the control keeps itself (a check state, a selection), read with one message
// and set with another.
void ExchangeByMessages(CDataExchange* dx, int id, int& value, UINT get, UINT set) {
    if (dx->HasFailed()) return;
    dx->PrepareCtrl(id);
    CWnd* control = Control(dx, id);
    if (control == nullptr) return;
    if (dx->m_bSaveAndValidate) {
        // A list without a selection answers CB_ERR, so the member becomes -1; sent back with
        // CB_SETCURSEL, -1 clears the selection again.
        value = static_cast<int>(control->SendMessage(get));
    } else {
        control->SendMessage(set, static_cast<WPARAM>(value));
    }
}

}  // namespace

HWND CDataExchange::PrepareCtrl(int id) {
    m_idLastControl = id;
    m_bEditLastControl = false;
    CWnd* control = m_pDlgWnd->GetDlgItem(id);
    return control != nullptr ? control->m_hWnd : nullptr;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
    const HWND control = PrepareCtrl(id);
    // Set after PrepareCtrl, which clears the flag.
    m_bEditLastControl = true;
    return control;
}

void CDataExchange::Fail() {
    m_failed = true;
    // When filling the controls, or before one has been prepared, a failure is only recorded and
    // the focus stays put.
    if (!m_bSaveAndValidate || m_idLastControl == 0) return;
    CWnd* control = m_pDlgWnd->GetDlgItem(m_idLastControl);
    if (control == nullptr) return;
    control->SetFocus();
    // Selects the whole text, so that typing replaces the refused entry.
    if (m_bEditLastControl) control->SendMessage(EM_SETSEL, 0, -1);
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
    if (dx->HasFailed()) return;
    dx->PrepareEditCtrl(id);
    CWnd* control = Control(dx, id);
    if (control == nullptr) return;
    if (dx->m_bSaveAndValidate) {
        control->GetWindowText(value);
    } else {
        control->SetWindowText(value);
    }
}

void DDX_Text(CDataExchange* dx, int id, UINT& value) {
    ExchangeNumberText(
        dx, id, value, &ParseUnsigned, [](UINT v) { return CString(std::to_string(v)); }, kEnterUnsigned);
}

void DDX_Text(CDataExchange* dx, int id, double& value) {
    ExchangeNumberText(dx, id, value, &ParseDouble, &FormatDouble, kEnterNumber);
}

void DDX_Check(CDataExchange* dx, int id, int& value) { ExchangeByMessages(dx, id, value, BM_GETCHECK, BM_SETCHECK); }

void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
    ExchangeByMessages(dx, id, index, CB_GETCURSEL, CB_SETCURSEL);
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // The exchange can run many times for one dialog; a control attached earlier is left as it is.
    if (dx->HasFailed() || control.m_hWnd != nullptr) return;
    dx->PrepareCtrl(id);
    if (!control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd)) dx->Fail();
}

void DDV_MinMaxDouble(CDataExchange* dx, double const& value, double minValue, double maxValue) {
    if (dx->HasFailed() || !dx->m_bSaveAndValidate) return;
    // Both limits are allowed values. A NaN fails both comparisons and is refused.
    if (value >= minValue && value <= maxValue) return;
    const CString message =
        "Please enter a number between " + FormatDouble(minValue) + " and " + FormatDouble(maxValue) + ".";
    FailWith(dx, message);
}

}  // namespace tolvarn2
