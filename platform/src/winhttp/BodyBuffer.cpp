/*
 * Copies bytes into and out of the ring in at most two pieces: up to the end of the storage, then
 * from its start.
 */
#include "BodyBuffer.h"

#include <algorithm>
#include <cstring>

namespace tolvarn2 {

namespace platform::http {

bool BodyBuffer::Append(const char* data, std::size_t count) {
    if (count > Room()) {
        if (m_size != 0) return false;
        // The old block is dropped without copying, which is why only an empty ring may grow.
        m_storage.reset(new char[count]);
        m_capacity = count;
        m_head = 0;
    }
    // With capacity 8, head 6 and size 1, the tail is 7: appending 3 bytes puts one at 7 and two
    // at 0.
    const std::size_t tail = (m_head + m_size) % m_capacity;
    const std::size_t first = std::min(count, m_capacity - tail);
    std::memcpy(m_storage.get() + tail, data, first);
    std::memcpy(m_storage.get(), data + first, count - first);
    m_size += count;
    return true;
}

std::size_t BodyBuffer::Take(char* out, std::size_t count) {
    count = std::min(count, m_size);
    const std::size_t first = std::min(count, m_capacity - m_head);
    std::memcpy(out, m_storage.get() + m_head, first);
    std::memcpy(out + first, m_storage.get(), count - first);
    m_head = (m_head + count) % m_capacity;
    m_size -= count;
    if (m_size == 0) m_head = 0;
    return count;
}

}  // namespace platform::http

}  // namespace tolvarn2
