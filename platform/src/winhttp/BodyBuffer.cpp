#include "BodyBuffer.h"

#include <algorithm>
#include <cstring>

namespace platform::http {

bool BodyBuffer::Append(const char* data, std::size_t count) {
    if (count > Room()) {
        if (m_size != 0) return false;
        m_storage.resize(count);
        m_head = 0;
    }
    const std::size_t tail = (m_head + m_size) % m_storage.size();
    const std::size_t first = std::min(count, m_storage.size() - tail);
    std::memcpy(m_storage.data() + tail, data, first);
    std::memcpy(m_storage.data(), data + first, count - first);
    m_size += count;
    return true;
}

std::size_t BodyBuffer::Take(char* out, std::size_t count) {
    count = std::min(count, m_size);
    const std::size_t first = std::min(count, m_storage.size() - m_head);
    std::memcpy(out, m_storage.data() + m_head, first);
    std::memcpy(out + first, m_storage.data(), count - first);
    m_head = (m_head + count) % m_storage.size();
    m_size -= count;
    if (m_size == 0) m_head = 0;
    return count;
}

}  // namespace platform::http
