/*
 * Finds the entry for a message by searching a map and then its bases, so a derived entry hides a
 * base one; null means none matched.
 */
#include "tolvarn2/platform/MessageMap.h"

namespace tolvarn2 {

namespace platform {

MessageMap::MessageMap(const MessageMap* base, std::initializer_list<Entry> entries)
    : m_base(base), m_entries(entries) {}

const MessageMap::Entry* MessageMap::Find(UINT message, WPARAM wParam) const {
    for (const MessageMap* map = this; map != nullptr; map = map->m_base) {
        for (const Entry& entry : map->m_entries) {
            if (entry.message != message) continue;
            if (message != WM_COMMAND) return &entry;
            // The cast cuts the id to the 16 bits that wParam carries, so -1 matches 65535.
            if (static_cast<WORD>(entry.controlId) == LOWORD(wParam) && entry.notifyCode == HIWORD(wParam))
                return &entry;
        }
    }
    return nullptr;
}

}  // namespace platform

}  // namespace tolvarn2
