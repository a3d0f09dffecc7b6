// The part of one libcurl chunk that did not fit the reader's buffer, or the few bytes that
// came before the first read, kept for the reads that follow; libcurl is paused while it
// holds more, so at most a chunk or those bytes are held. Its storage is made
// on the first hold, so readers whose buffers take whole chunks never touch it.
#pragma once

#include <cstddef>
#include <memory>

namespace tolvarn2 {

namespace platform::http {

class HeldChunk {
public:
    bool Empty() const { return m_begin == m_end; }
    std::size_t Size() const { return m_end - m_begin; }
    void Clear() { m_begin = m_end = 0; }

    // Keeps the bytes after those held.
    void Append(const char* data, std::size_t count);
    // Moves up to count bytes out; returns how many.
    std::size_t Take(char* out, std::size_t count);

private:
    std::unique_ptr<char[]> m_storage;
    std::size_t m_capacity = 0;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

}  // namespace platform::http

}  // namespace tolvarn2
