// Status notifications raised inside libcurl's callbacks wait here and are delivered when
// libcurl has returned, on the thread of the request's blocking call: a callback may then
// call back into this client without re-entering libcurl.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Handles.h"
#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

namespace platform::http {

class Notifications {
public:
    using Pending = std::vector<std::pair<DWORD, NotificationInfo>>;

    void Raise(DWORD status, NotificationInfo info = {}) { m_pending.emplace_back(status, std::move(info)); }
    void Clear() { m_pending.clear(); }
    // Everything raised so far, in order, taken out: a callback may raise more.
    Pending Take() {
        Pending taken;
        taken.swap(m_pending);
        return taken;
    }
    // Through the handle's callback, in order; a callback may close the handle.
    static void Deliver(const InternetObject& handle, const Pending& pending);

private:
    Pending m_pending;
};

// The text form of a socket address, as notifications show it.
std::wstring AddressText(const void* socketAddress);

}  // namespace platform::http

}  // namespace tolvarn2
