/*
 * Hashes data through OpenSSL's EVP interface and gives the result as lowercase hex. A Digest gets
 * its context only when the algorithm name is known and OpenSSL accepts it; without one, Update
 * does nothing and HexFinal returns an empty string. FileDigest runs a whole file through a Digest
 * block by block, and returns nothing when the file cannot be opened or read.
 */
#include "tolvarn2/platform/Digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvarn2 {

namespace platform {

struct Digest::Context {
    // May be null when memory runs out; the Digest constructor checks for that before it keeps the
    // context.
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
};

Digest::Digest(const std::string& algorithm) {
    const EVP_MD* type = nullptr;
    if (algorithm == "sha256") type = EVP_sha256();
    if (algorithm == "sha512") type = EVP_sha512();
    if (algorithm == "sha1") type = EVP_sha1();
    if (algorithm == "md5") type = EVP_md5();
    if (type == nullptr) return;
    auto context = std::make_unique<Context>();
    if (context->context != nullptr && EVP_DigestInit_ex(context->context, type, nullptr) == 1) {
        m_context = std::move(context);
    }
}

Digest::~Digest() = default;

void Digest::Update(const void* data, std::size_t size) {
    if (m_context) EVP_DigestUpdate(m_context->context, data, size);
}

std::string Digest::HexFinal() {
    if (!m_context) return {};
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool done = EVP_DigestFinal_ex(m_context->context, value, &length) == 1;
    // A finalised context takes no more data, so it is dropped: a later Update is ignored and a
    // second HexFinal returns an empty string.
    m_context.reset();
    if (!done) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so the byte 0x3F becomes "3f".
        hex += kDigits[value[i] >> 4];
        hex += kDigits[value[i] & 0xF];
    }
    return hex;
}

std::optional<std::string> FileDigest(const std::string& path, const std::string& algorithm) {
    Digest digest(algorithm);
    if (!digest.Ok()) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        // A signal came before any data was read; nothing is lost, so the same read is repeated.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (count == 0) break;
        digest.Update(buffer.data(), static_cast<std::size_t>(count));
    }
    ::close(fd);
    return digest.HexFinal();
}

}  // namespace platform

}  // namespace tolvarn2
