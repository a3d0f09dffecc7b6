// Handles are keys into one registry, never object addresses: a handle closed on another
// thread, or never issued, fails cleanly, and an object lives until the last call using it
// has returned.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/winhttp.h"

namespace tolvarn2 {

namespace platform::http {

// What a notification carries: nothing, a text (handed out zero-terminated, the length
// in characters), a count, or a handle.
using NotificationInfo = std::variant<std::monostate, std::wstring, DWORD, HINTERNET>;

enum class HandleKind { Session, Connection, Request };

// The part every handle has: its kind, status callback and context value. Notifications may
// be raised on any thread (closing happens on the closer's), so these are guarded.
class InternetObject {
public:
    explicit InternetObject(HandleKind kind) : m_kind(kind) {}
    virtual ~InternetObject() = default;

    HandleKind Kind() const { return m_kind; }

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
    const HandleKind m_kind;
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

// The object as the kind it is (each kind names itself as Object::kKind), or null. A kind
// compared, not a dynamic cast: a read looks its handle up each time.
template <typename Object>
Object* AsKind(InternetObject* object) {
    return object != nullptr && object->Kind() == Object::kKind ? static_cast<Object*>(object) : nullptr;
}

// The object behind a handle, if it is of the wanted kind (any, for InternetObject); else
// null with the thread's last error set (unknown or closed handle, or another kind).
template <typename Object>
std::shared_ptr<Object> FindHandle(HINTERNET handle) {
    std::shared_ptr<InternetObject> object = HandleRegistry::Instance().Find(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if constexpr (std::is_same_v<Object, InternetObject>) {
        return object;
    } else {
        if (AsKind<Object>(object.get()) == nullptr) {
            SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
            return nullptr;
        }
        return std::static_pointer_cast<Object>(std::move(object));
    }
}

}  // namespace platform::http

}  // namespace tolvarn2
