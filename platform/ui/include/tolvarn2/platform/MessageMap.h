// Per-class tables from a message (or a control's notification) to a member handler.
//
// A window class overrides GetMessageMap with a table chained to its base's:
//
//     const platform::MessageMap& CMyDlg::GetMessageMap() const {
//         static const platform::MessageMap map(CDialog::GetMessageMap(), {
//             platform::MessageEntry(WM_CLOSE, &CMyDlg::OnClose),
//             platform::MessageEntry(WM_USER + 1, &CMyDlg::OnThreadFinished),
//             platform::CommandEntry(BN_CLICKED, 1005, &CMyDlg::OnDownload),
//         });
//         return map;
//     }
#pragma once

#include <functional>
#include <initializer_list>
#include <vector>

#include "tolvarn2/platform/Messages.h"
#include "tolvarn2/platform/WinTypes.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

class CWnd;

namespace platform {

class MessageMap {
public:
    using Handler = std::function<LRESULT(CWnd& window, WPARAM wParam, LPARAM lParam)>;

    struct Entry {
        UINT message;
        UINT notifyCode;  // WM_COMMAND entries only
        int controlId;    // WM_COMMAND entries only
        Handler handler;
    };

    MessageMap(const MessageMap* base, std::initializer_list<Entry> entries);
    MessageMap(const MessageMap& base, std::initializer_list<Entry> entries) : MessageMap(&base, entries) {}

    // The entry of the most derived table that handles the message, else null. For
    // WM_COMMAND the control id and notification code are taken from wParam.
    const Entry* Find(UINT message, WPARAM wParam) const;

private:
    const MessageMap* m_base;
    std::vector<Entry> m_entries;
};

// Handlers without parameters: WM_DESTROY, WM_CLOSE, WM_PAINT and the like; the
// message's result is 0.
template <class T>
MessageMap::Entry MessageEntry(UINT message, void (T::*handler)()) {
    return {message, 0, 0, [handler](CWnd& window, WPARAM, LPARAM) -> LRESULT {
                (static_cast<T&>(window).*handler)();
                return 0;
            }};
}

// Handlers that take the raw parameters and give the result: WM_USER + n.
template <class T>
MessageMap::Entry MessageEntry(UINT message, LRESULT (T::*handler)(WPARAM, LPARAM)) {
    return {message, 0, 0, [handler](CWnd& window, WPARAM wParam, LPARAM lParam) -> LRESULT {
                return (static_cast<T&>(window).*handler)(wParam, lParam);
            }};
}

// Handlers that give a handle: WM_QUERYDRAGICON.
template <class T>
MessageMap::Entry MessageEntry(UINT message, HCURSOR (T::*handler)()) {
    return {message, 0, 0, [handler](CWnd& window, WPARAM, LPARAM) -> LRESULT {
                return reinterpret_cast<LRESULT>((static_cast<T&>(window).*handler)());
            }};
}

// A notification from a control, delivered to its parent as WM_COMMAND: BN_CLICKED.
template <class T>
MessageMap::Entry CommandEntry(UINT notifyCode, int controlId, void (T::*handler)()) {
    return {WM_COMMAND, notifyCode, controlId, [handler](CWnd& window, WPARAM, LPARAM) -> LRESULT {
                (static_cast<T&>(window).*handler)();
                return 0;
            }};
}

}  // namespace platform

}  // namespace tolvarn2
#pragma GCC visibility pop
