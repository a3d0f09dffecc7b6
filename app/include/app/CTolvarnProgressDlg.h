// The application's progress dialog: the progress dialog that, when a server or proxy
// asks for credentials it has not been given or has refused, asks the user for them.
#pragma once

#include <condition_variable>
#include <mutex>

#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/progress/CCorvanDlg2.h"

using namespace tolvarn2;

class CCredentialsDlg;

class CTolvarnProgressDlg : public CCorvanDlg2 {
public:
    explicit CTolvarnProgressDlg(CWnd* parent = nullptr);

    const platform::MessageMap& GetMessageMap() const override;

protected:
    // On the worker: asks on the user-interface thread and waits for the answer. OK stores
    // the answer as that side's user name and password and returns true; Cancel, or an
    // abort meanwhile, returns false with code 0, the quiet end.
    bool PromptForCredentials(DWORD& error) override;

    // Runs the question modally on the user-interface thread; returns IDOK or IDCANCEL.
    virtual INT_PTR AskCredentials(CCredentialsDlg& dialog);

private:
    struct Question {
        bool proxy = false;
        bool pending = false;
        bool accepted = false;
        CString userName;
        CString password;
    };

    LRESULT OnAskCredentials(WPARAM wParam, LPARAM lParam);
    LRESULT OnEndQuestion(WPARAM wParam, LPARAM lParam);

    std::mutex m_questionMutex;
    std::condition_variable m_answered;
    Question m_question;
    // The question on screen; touched on the user-interface thread only.
    CCredentialsDlg* m_asking = nullptr;
};
