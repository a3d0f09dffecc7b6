#include "HeldChunk.h"

#include <algorithm>
#include <cstring>

namespace tolvarn2 {

namespace platform::http {

void HeldChunk::Append(const char* data, std::size_t count) {
    if (count == 0) return;
    if (m_end + count > m_capacity) {
        // Taken bytes make room first; storage grows only for a larger chunk.
        const std::size_t size = Size();
        if (size + count > m_capacity) {
            auto larger = std::make_unique_for_overwrite<char[]>(size + count);
            // The first hold finds no storage at all, and memcpy takes no null pointer.
            if (size != 0) std::memcpy(larger.get(), m_storage.get() + m_begin, size);
            m_storage = std::move(larger);
            m_capacity = size + count;
        } else {
            std::memmove(m_storage.get(), m_storage.get() + m_begin, size);
        }
        m_begin = 0;
        m_end = size;
    }
    std::memcpy(m_storage.get() + m_end, data, count);
    m_end += count;
}

std::size_t HeldChunk::Take(char* out, std::size_t count) {
    count = std::min(count, Size());
    if (count == 0) return 0;
    std::memcpy(out, m_storage.get() + m_begin, count);
    m_begin += count;
    if (Empty()) Clear();
    return count;
}

}  // namespace platform::http

}  // namespace tolvarn2
