// Status notifications raised inside libcurl's callbacks wait here and are delivered when
// libcurl has returned, still on the thread of the blocking call: a callback may then call
// back into this client without re-entering libcurl.
#pragma once

#include <utility>
#include <vector>

#include "Handles.h"

namespace platform::http {

class Notifications {
public:
    void Raise(DWORD status, NotificationInfo info = {}) { m_pending.emplace_back(status, std::move(info)); }
    void Clear() { m_pending.clear(); }
    // Delivers everything raised so far, in order, through the handle's callback.
    void Deliver(const InternetObject& handle);

private:
    std::vector<std::pair<DWORD, NotificationInfo>> m_pending;
};

// The text form of a socket address, as notifications show it.
std::wstring AddressText(const void* socketAddress);

}  // namespace platform::http
