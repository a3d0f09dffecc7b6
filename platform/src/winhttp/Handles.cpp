/*
 * Keeps the callback state of handle objects and the process-wide map from handle keys to those
 * objects. Add issues a key and tells the object its handle, Find returns a further owner, and
 * Remove gives the map's own share to the caller. Each object guards its callback state with its
 * own mutex, separate from the registry's.
 */
#include "Handles.h"

#include <limits>

#include "tolvarn2/platform/Errors.h"

namespace tolvarn2 {

namespace platform::http {

// Callback and mask change under one lock, so Notify cannot pair a new callback with an old mask.
WINHTTP_STATUS_CALLBACK InternetObject::SetCallback(WINHTTP_STATUS_CALLBACK callback, DWORD notifications) {
    std::lock_guard lock(m_mutex);
    const WINHTTP_STATUS_CALLBACK previous = m_callback;
    m_callback = callback;
    m_notifications = notifications;
    return previous;
}

void InternetObject::SetContext(DWORD_PTR context) {
    std::lock_guard lock(m_mutex);
    m_context = context;
}

DWORD_PTR InternetObject::Context() const {
    std::lock_guard lock(m_mutex);
    return m_context;
}

void InternetObject::InheritFrom(const InternetObject& parent) {
    // Takes both mutexes without risk of deadlock, whatever order other threads use. The parent
    // must be a different object, since the same mutex cannot be locked twice.
    std::scoped_lock lock(m_mutex, parent.m_mutex);
    m_callback = parent.m_callback;
    m_notifications = parent.m_notifications;
    m_context = parent.m_context;
}

void InternetObject::Notify(DWORD status, const NotificationInfo& info) const {
    WINHTTP_STATUS_CALLBACK callback = nullptr;
    DWORD_PTR context = 0;
    {
        // The lock covers only this snapshot. The mutex is not recursive, so a callback that calls
        // SetContext or Context on the same object would deadlock if it were still held. A
        // callback replaced meanwhile may therefore still run once.
        std::lock_guard lock(m_mutex);
        if ((m_notifications & status) == 0) return;
        callback = m_callback;
        context = m_context;
    }
    if (callback == nullptr) return;

    // Copies, so the callback may keep or change what it was handed for the call's length.
    if (const auto* text = std::get_if<std::wstring>(&info)) {
        std::wstring copy = *text;
        // The length here is in characters without the terminator, 3 for L"abc"; the count and
        // handle cases below pass bytes.
        callback(m_handle, context, status, copy.data(), static_cast<DWORD>(copy.size()));
    } else if (const auto* count = std::get_if<DWORD>(&info)) {
        DWORD copy = *count;
        callback(m_handle, context, status, &copy, sizeof copy);
    } else if (const auto* handle = std::get_if<HINTERNET>(&info)) {
        HINTERNET copy = *handle;
        callback(m_handle, context, status, &copy, sizeof copy);
    } else {
        callback(m_handle, context, status, nullptr, 0);
    }
}

HandleRegistry& HandleRegistry::Instance() {
    static HandleRegistry registry;
    return registry;
}

HINTERNET HandleRegistry::Add(std::shared_ptr<InternetObject> object) {
    std::lock_guard lock(m_mutex);
    // Keys are never reused, so a stale handle can never reach a newer object.
    if (m_lastKey == std::numeric_limits<std::uintptr_t>::max()) {
        SetLastError(ERROR_WINHTTP_OUT_OF_HANDLES);
        return nullptr;
    }
    // The first key is 1, so a null handle never names an object.
    const std::uintptr_t key = ++m_lastKey;
    const auto handle = reinterpret_cast<HINTERNET>(key);
    // Must precede the insertion, so that any object Find returns already knows its handle.
    object->SetHandle(handle);
    m_objects.emplace(key, std::move(object));
    return handle;
}

std::shared_ptr<InternetObject> HandleRegistry::Find(HINTERNET handle) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_objects.find(reinterpret_cast<std::uintptr_t>(handle));
    // The shared pointer is copied under the lock, so a Remove on another thread cannot destroy
    // the object before the caller holds it.
    return found == m_objects.end() ? nullptr : found->second;
}

std::shared_ptr<InternetObject> HandleRegistry::Remove(HINTERNET handle) {
    std::lock_guard lock(m_mutex);
    const auto found = m_objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == m_objects.end()) return nullptr;
    // Moved out before the erase, so if this is the last owner the object is destroyed by the
    // caller, after the registry's lock is released.
    std::shared_ptr<InternetObject> object = std::move(found->second);
    m_objects.erase(found);
    return object;
}

}  // namespace platform::http

}  // namespace tolvarn2
