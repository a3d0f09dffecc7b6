#pragma once

#include <string>
#include <string_view>

namespace peers {

// A private 0700 directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool Ok() const { return !m_path.empty(); }
    std::string Error() const { return m_error; }

    const std::string& Path() const { return m_path; }
    // The path of a file inside the directory; nothing is created.
    std::string File(std::string_view name) const;

private:
    std::string m_path;
    std::string m_error;
};

}  // namespace peers
