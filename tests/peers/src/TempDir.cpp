/*
 * Creates a uniquely named directory under TMPDIR, or /tmp if that is unset or empty, and deletes
 * it with its contents on destruction.
 */
#include "peers/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace peers {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tolvarn-peers-XXXXXX";
    // mkdtemp replaces the X's in place, so it gets a writable, terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        m_error = "mkdtemp(" + pattern + "): " + std::strerror(errno);
        return;
    }
    m_path = buffer.data();
}

TempDir::~TempDir() {
    // An empty path means that creation failed and nothing needs removing.
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

std::string TempDir::File(std::string_view name) const { return m_path + "/" + std::string(name); }

}  // namespace peers
