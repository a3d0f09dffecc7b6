// Response body bytes between the network and the reader: a fixed ring, so memory stays
// the same whatever the size of the body. Its storage is not filled when made, so a small
// body touches only the pages it uses.
#pragma once

#include <cstddef>
#include <memory>

namespace tolvarn2 {

namespace platform::http {

class BodyBuffer {
public:
    explicit BodyBuffer(std::size_t capacity) : m_storage(new char[capacity]), m_capacity(capacity) {}

    std::size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    std::size_t Room() const { return m_capacity - m_size; }
    void Clear() { m_head = m_size = 0; }

    // Appends all the bytes if they fit, else nothing; a single block larger than the
    // whole ring is taken by growing it while it is empty.
    bool Append(const char* data, std::size_t count);
    // Moves up to count bytes out; returns how many.
    std::size_t Take(char* out, std::size_t count);

private:
    std::unique_ptr<char[]> m_storage;
    std::size_t m_capacity;
    std::size_t m_head = 0;  // index of the oldest byte
    std::size_t m_size = 0;
};

}  // namespace platform::http

}  // namespace tolvarn2
