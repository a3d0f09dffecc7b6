// Message digests (sha256, sha512, sha1, md5) of a byte stream or a file, in lower-case hex.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tolvarn2 {

namespace platform {

class Digest {
public:
    // Ok() is false for an algorithm other than sha256, sha512, sha1 and md5.
    explicit Digest(const std::string& algorithm);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    bool Ok() const { return m_context != nullptr; }
    void Update(const void* data, std::size_t size);
    // The digest of everything given so far; the object is spent afterwards.
    std::string HexFinal();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// None when the file cannot be read or the algorithm is unknown.
std::optional<std::string> FileDigest(const std::string& path, const std::string& algorithm);

}  // namespace platform

}  // namespace tolvarn2
