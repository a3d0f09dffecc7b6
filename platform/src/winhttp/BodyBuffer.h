// Response body bytes between the network and the reader: a fixed ring, so memory stays
// the same whatever the size of the body.
#pragma once

#include <cstddef>
#include <vector>

namespace platform::http {

class BodyBuffer {
public:
    explicit BodyBuffer(std::size_t capacity) : m_storage(capacity) {}

    std::size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    std::size_t Room() const { return m_storage.size() - m_size; }
    void Clear() { m_head = m_size = 0; }

    // Appends all the bytes if they fit, else nothing; a single block larger than the
    // whole ring is taken by growing it while it is empty.
    bool Append(const char* data, std::size_t count);
    // Moves up to count bytes out; returns how many.
    std::size_t Take(char* out, std::size_t count);

private:
    std::vector<char> m_storage;
    std::size_t m_head = 0;  // index of the oldest byte
    std::size_t m_size = 0;
};

}  // namespace platform::http
