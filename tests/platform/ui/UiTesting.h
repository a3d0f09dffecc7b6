// Helpers for running the window framework headless inside the tests.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "tolvarn2/platform/AfxMessageBox.h"
#include "tolvarn2/platform/CDialog.h"
#include "tolvarn2/platform/DataExchange.h"
#include "tolvarn2/platform/DialogTemplate.h"

using namespace tolvarn2;

namespace uitest {

// The Qt widget behind a window object, or null.
QWidget* WidgetOf(const CWnd* window);
QWidget* ControlWidget(const CWnd& dialog, int id);

// Registers the template under a number of its own and returns the number.
UINT RegisterTemplate(platform::DialogTemplate dialogTemplate);

// A dialog whose steps the test supplies. whileOpen runs once the modal loop runs; a
// watchdog ends a dialog that a failed test left open after 10 s, with -2.
class ScriptedDialog : public CDialog {
public:
    explicit ScriptedDialog(UINT templateId, CWnd* parent = nullptr) : CDialog(templateId, parent) {}

    std::function<void(CDataExchange*)> exchange;
    std::function<BOOL()> onInit;  // after the base's OnInitDialog
    std::function<void()> whileOpen;
    std::function<LRESULT(WPARAM, LPARAM)> onUser;  // WM_USER + 1
    std::function<void()> onButton;                 // BN_CLICKED of control 1005
    std::function<void()> onClose;                  // WM_CLOSE; none: the default
    std::function<void()> onDestroy;

    INT_PTR DoModal() override;
    const platform::MessageMap& GetMessageMap() const override;

    using CDialog::OnCancel;
    using CDialog::OnOK;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;

private:
    LRESULT OnUser(WPARAM wParam, LPARAM lParam);
    void OnButton();
    void OnCloseMessage();
    void OnDestroyMessage();
};

// Answers message boxes while it lives and keeps what they showed.
class AnsweredBoxes {
public:
    explicit AnsweredBoxes(int answer = IDOK);
    ~AnsweredBoxes();
    AnsweredBoxes(const AnsweredBoxes&) = delete;
    AnsweredBoxes& operator=(const AnsweredBoxes&) = delete;

    std::vector<platform::MessageBoxRequest> shown;

private:
    platform::MessageBoxAnswerer m_previous;
};

// Standard items of the test templates.
platform::DialogItemTemplate Static(int id, const char* text, short x, short y, short cx, short cy);
platform::DialogItemTemplate Edit(int id, short x, short y, short cx, short cy, DWORD extraStyle = 0);
platform::DialogItemTemplate Button(int id, const char* text, short x, short y, short cx, short cy, DWORD type);
platform::DialogItemTemplate ComboList(int id, short x, short y, short cx, short cy);
platform::DialogTemplate BasicTemplate(std::vector<platform::DialogItemTemplate> items);

}  // namespace uitest
