/*
 * Hands queued status notifications to the handle's callback and turns socket addresses into the
 * text they carry.
 */
#include "Notifications.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>

#include "tolvarn2/platform/CString.h"

namespace tolvarn2 {

namespace platform::http {

// The list must not be one that Raise can still grow: a callback that raises more would invalidate
// this loop. Take hands out such a separate list.
void Notifications::Deliver(const InternetObject& handle, const Pending& pending) {
    for (const auto& [status, info] : pending) handle.Notify(status, info);
}

std::wstring AddressText(const void* socketAddress) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const auto* address = static_cast<const sockaddr*>(socketAddress);
    const void* bytes = nullptr;
    if (address->sa_family == AF_INET) {
        bytes = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    } else if (address->sa_family == AF_INET6) {
        bytes = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    }
    // Families other than IPv4 and IPv6 leave bytes null and give an empty string.
    if (bytes == nullptr || inet_ntop(address->sa_family, bytes, text.data(), text.size()) == nullptr) return {};
    return WideFromUtf8(text.data());
}

}  // namespace platform::http

}  // namespace tolvarn2
