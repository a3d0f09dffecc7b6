// Handles are keys into one registry, never object addresses: a handle closed on another
// thread, or never issued, fails cleanly, and an object lives until the last call using it
// has returned.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "platform/winhttp.h"

namespace platform::http {

// What a notification carries: nothing, a text (handed out zero-terminated, the length
// in characters), a count, or a handle.
using NotificationInfo = std::variant<std::monostate, std::wstring, DWORD, HINTERNET>;

// The part every handle has: its status callback and context value. Notifications may be
// raised on any thread (closing happens on the closer's), so these are guarded.
class InternetObject {
public:
    virtual ~InternetObject() = default;

    WINHTTP_STATUS_CALLBACK SetCallback(WINHTTP_STATUS_CALLBACK callback, DWORD notifications);
    void SetContext(DWORD_PTR context);
    DWORD_PTR Context() const;
    // A new child handle starts with its parent's callback and context.
    void InheritFrom(const InternetObject& parent);

    void SetHandle(HINTERNET handle) { m_handle = handle; }
    HINTERNET Handle() const { return m_handle; }

    // Calls the callback on this thread, unless it is not registered for the status.
    void Notify(DWORD status, const NotificationInfo& info) const;

private:
    mutable std::mutex m_mutex;
    WINHTTP_STATUS_CALLBACK m_callback = nullptr;
    DWORD m_notifications = 0;
    DWORD_PTR m_context = 0;
    HINTERNET m_handle = nullptr;  // set once at registration, before the handle is handed out
};

class HandleRegistry {
public:
    static HandleRegistry& Instance();

    HINTERNET Add(std::shared_ptr<InternetObject> object);
    std::shared_ptr<InternetObject> Find(HINTERNET handle) const;
    // Takes the handle out: later look-ups fail; the object lives on while someone uses it.
    std::shared_ptr<InternetObject> Remove(HINTERNET handle);

private:
    mutable std::mutex m_mutex;
    std::uintptr_t m_lastKey = 0;
    std::map<std::uintptr_t, std::shared_ptr<InternetObject>> m_objects;
};

// The object behind a handle, if it is of the wanted kind; else null with the thread's
// last error set (unknown or closed handle, or a handle of another kind).
template <typename Object>
std::shared_ptr<Object> FindHandle(HINTERNET handle) {
    const std::shared_ptr<InternetObject> object = HandleRegistry::Instance().Find(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::shared_ptr<Object> typed = std::dynamic_pointer_cast<Object>(object);
    if (!typed) SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    return typed;
}

}  // namespace platform::http
