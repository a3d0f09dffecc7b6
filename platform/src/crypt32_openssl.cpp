// Certificate contexts on OpenSSL: a certificate, its private key and the certificates
// that complete its chain, shared by reference count and loaded from PEM or PKCS#12.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "CertContext_openssl.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/crypt32.h"

namespace tolvarn2 {

namespace {

struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ChainDeleter {
    void operator()(STACK_OF(X509) * chain) const { sk_X509_pop_free(chain, X509_free); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct Pkcs12Deleter {
    void operator()(PKCS12* p12) const { PKCS12_free(p12); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using ChainPtr = std::unique_ptr<STACK_OF(X509), ChainDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Pkcs12Deleter>;

// The file may hold a private key, so its bytes are wiped before the memory is freed.
class SecretBytes {
public:
    SecretBytes() = default;
    ~SecretBytes() {
        if (!m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept : m_bytes(std::move(other.m_bytes)) {}
    SecretBytes& operator=(SecretBytes&&) = delete;

    std::vector<unsigned char>& Bytes() { return m_bytes; }
    const std::vector<unsigned char>& Bytes() const { return m_bytes; }

private:
    std::vector<unsigned char> m_bytes;
};

// No credential file comes near this size; the cap keeps a wrong path to a huge file
// from being read into memory.
constexpr std::size_t kMaxFileSize = 4U * 1024U * 1024U;

struct Failure {
    DWORD code;
};

template <typename T>
struct Result {
    std::optional<T> value;
    DWORD error = ERROR_SUCCESS;
    Result(T v) : value(std::move(v)) {}
    Result(Failure failure) : error(failure.code) {}
};

Result<SecretBytes> ReadFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Failure{static_cast<DWORD>(errno)};
    struct stat status {};
    DWORD failure = ERROR_SUCCESS;
    if (::fstat(fd, &status) != 0) {
        failure = static_cast<DWORD>(errno);
    } else if (S_ISDIR(status.st_mode)) {
        failure = static_cast<DWORD>(EISDIR);
    } else if (!S_ISREG(status.st_mode) || status.st_size <= 0 ||
               static_cast<std::size_t>(status.st_size) > kMaxFileSize) {
        failure = ERROR_INVALID_DATA;
    }
    SecretBytes content;
    std::vector<unsigned char>& bytes = content.Bytes();
    std::size_t size = 0;
    if (failure == ERROR_SUCCESS) {
        // Sized once, so the buffer never moves and leaves a copy of a key behind.
        bytes.resize(static_cast<std::size_t>(status.st_size));
        while (size < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + size, bytes.size() - size);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) failure = static_cast<DWORD>(errno);
            if (got <= 0) break;
            size += static_cast<std::size_t>(got);
        }
    }
    ::close(fd);
    if (failure != ERROR_SUCCESS) return Failure{failure};
    // A file that shrank while being read.
    if (size == 0) return Failure{ERROR_INVALID_DATA};
    bytes.resize(size);
    return content;
}

BioPtr MemoryBio(const SecretBytes& content) {
    return BioPtr(BIO_new_mem_buf(content.Bytes().data(), static_cast<int>(content.Bytes().size())));
}

// PKCS#12 is DER, a SEQUENCE; PEM is text. Anything else is tried as PEM and fails there.
bool LooksLikeDer(const SecretBytes& content) { return content.Bytes().front() == 0x30; }

// Whether OpenSSL's queue of this thread holds the reason; the queue is emptied.
bool QueuedReason(int library, int reason) {
    bool found = false;
    while (const unsigned long error = ERR_get_error()) {
        if (ERR_GET_LIB(error) == library && ERR_GET_REASON(error) == reason) found = true;
    }
    return found;
}

struct Credentials {
    X509Ptr certificate;
    KeyPtr key;
    ChainPtr chain;
};

// Hands OpenSSL the given password and notes that one was asked for, which tells an
// encrypted key with a wrong password apart from a broken file. Without it, OpenSSL
// would prompt on the terminal.
struct PasswordRequest {
    const char* password;
    bool asked = false;
};

int SupplyPassword(char* buffer, int size, int /*writing*/, void* data) {
    auto* request = static_cast<PasswordRequest*>(data);
    request->asked = true;
    if (request->password == nullptr) return 0;
    const std::size_t length = std::strlen(request->password);
    if (size <= 0 || length > static_cast<std::size_t>(size)) return 0;
    std::memcpy(buffer, request->password, length);
    return static_cast<int>(length);
}

Result<KeyPtr> ReadPemKey(const SecretBytes& content, const char* password) {
    const BioPtr bio = MemoryBio(content);
    if (!bio) return Failure{ERROR_NOT_ENOUGH_MEMORY};
    PasswordRequest request{password};
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, SupplyPassword, &request));
    if (!key) return Failure{request.asked ? ERROR_INVALID_PASSWORD : ERROR_INVALID_DATA};
    return key;
}

// The first certificate is the leaf; the ones after it complete the chain.
Result<Credentials> ReadPemCertificates(const SecretBytes& content) {
    const BioPtr bio = MemoryBio(content);
    ChainPtr chain(sk_X509_new_null());
    if (!bio || !chain) return Failure{ERROR_NOT_ENOUGH_MEMORY};
    Credentials credentials;
    while (X509* read = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509Ptr certificate(read);
        if (!credentials.certificate) {
            credentials.certificate = std::move(certificate);
        } else if (sk_X509_push(chain.get(), certificate.get()) > 0) {
            static_cast<void>(certificate.release());
        } else {
            return Failure{ERROR_NOT_ENOUGH_MEMORY};
        }
    }
    // The loop ends at the end of the text; any other reason is a broken certificate.
    const bool broken = !QueuedReason(ERR_LIB_PEM, PEM_R_NO_START_LINE);
    if (broken || !credentials.certificate) return Failure{ERROR_INVALID_DATA};
    credentials.chain = std::move(chain);
    return credentials;
}

Result<Credentials> LoadPem(const SecretBytes& content, const char* keyPath, const char* password) {
    Result<Credentials> loaded = ReadPemCertificates(content);
    if (!loaded.value) return loaded;
    std::optional<SecretBytes> keyFile;
    if (keyPath != nullptr) {
        Result<SecretBytes> read = ReadFile(keyPath);
        if (!read.value) return Failure{read.error};
        keyFile.emplace(std::move(*read.value));
    }
    Result<KeyPtr> key = ReadPemKey(keyFile ? *keyFile : content, password);
    if (!key.value) return Failure{key.error};
    loaded.value->key = std::move(*key.value);
    return loaded;
}

Result<Credentials> LoadPkcs12(const SecretBytes& content, bool keyFileGiven, const char* password) {
    const BioPtr bio = MemoryBio(content);
    if (!bio) return Failure{ERROR_NOT_ENOUGH_MEMORY};
    const Pkcs12Ptr p12(d2i_PKCS12_bio(bio.get(), nullptr));
    if (!p12) return Failure{ERROR_INVALID_DATA};
    // A PKCS#12 file carries its own key; a second one would be ambiguous.
    if (keyFileGiven) return Failure{ERROR_INVALID_PARAMETER};
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* chain = nullptr;
    // PKCS12_parse tries a missing password both as none and as empty, as files differ.
    if (PKCS12_parse(p12.get(), password, &key, &certificate, &chain) != 1) {
        return Failure{
            QueuedReason(ERR_LIB_PKCS12, PKCS12_R_MAC_VERIFY_FAILURE) ? ERROR_INVALID_PASSWORD : ERROR_INVALID_DATA};
    }
    Credentials credentials{X509Ptr(certificate), KeyPtr(key), ChainPtr(chain)};
    if (!credentials.chain) credentials.chain.reset(sk_X509_new_null());
    if (!credentials.chain) return Failure{ERROR_NOT_ENOUGH_MEMORY};
    if (!credentials.certificate || !credentials.key) return Failure{ERROR_INVALID_DATA};
    return credentials;
}

Result<Credentials> Load(const char* certificatePath, const char* keyPath, const char* password) {
    if (certificatePath == nullptr) return Failure{ERROR_INVALID_PARAMETER};
    // Hosts pass an empty setting for "no key file".
    if (keyPath != nullptr && *keyPath == '\0') keyPath = nullptr;
    Result<SecretBytes> content = ReadFile(certificatePath);
    if (!content.value) return Failure{content.error};
    Result<Credentials> loaded = Failure{ERROR_INVALID_DATA};
    if (LooksLikeDer(*content.value)) {
        loaded = LoadPkcs12(*content.value, keyPath != nullptr, password);
    } else {
        loaded = LoadPem(*content.value, keyPath, password);
    }
    if (!loaded.value) return loaded;
    if (X509_check_private_key(loaded.value->certificate.get(), loaded.value->key.get()) != 1) {
        return Failure{ERROR_INVALID_PARAMETER};
    }
    return loaded;
}

// The public structure comes first, so a PCCERT_CONTEXT from here leads back to its owner.
struct OwnedContext final : CERT_CONTEXT {
    explicit OwnedContext(Credentials loaded, std::vector<BYTE> encoded)
        : CERT_CONTEXT{X509_ASN_ENCODING, nullptr, 0, nullptr, nullptr},
          credentials(std::move(loaded)),
          der(std::move(encoded)) {
        pbCertEncoded = der.data();
        cbCertEncoded = static_cast<DWORD>(der.size());
    }

    Credentials credentials;
    std::vector<BYTE> der;
    mutable std::atomic<unsigned long> references{1};
};

const OwnedContext* OwnerOf(PCCERT_CONTEXT context) { return static_cast<const OwnedContext*>(context); }

std::optional<std::vector<BYTE>> DerOf(X509* certificate) {
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0) return std::nullopt;
    std::vector<BYTE> der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    if (i2d_X509(certificate, &out) != length) return std::nullopt;
    return der;
}

}  // namespace

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context) {
    if (context != nullptr) OwnerOf(context)->references.fetch_add(1, std::memory_order_relaxed);
    return context;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context) {
    if (context == nullptr) return TRUE;
    const OwnedContext* owner = OwnerOf(context);
    if (owner->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete owner;
    return TRUE;
}

namespace platform {

PCCERT_CONTEXT LoadCertificateContext(LPCSTR certificatePath, LPCSTR keyPath, LPCSTR password) {
    ERR_clear_error();
    Result<Credentials> loaded = Load(certificatePath, keyPath, password);
    // Whatever OpenSSL queued while parsing must not surface in a later TLS error.
    ERR_clear_error();
    if (!loaded.value) {
        SetLastError(loaded.error);
        return nullptr;
    }
    std::optional<std::vector<BYTE>> der = DerOf(loaded.value->certificate.get());
    if (!der) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    auto* context = new (std::nothrow) OwnedContext(std::move(*loaded.value), std::move(*der));
    if (context == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return context;
}

X509* CertificateOf(PCCERT_CONTEXT context) {
    return context != nullptr ? OwnerOf(context)->credentials.certificate.get() : nullptr;
}

EVP_PKEY* PrivateKeyOf(PCCERT_CONTEXT context) {
    return context != nullptr ? OwnerOf(context)->credentials.key.get() : nullptr;
}

STACK_OF(X509) * ChainOf(PCCERT_CONTEXT context) {
    return context != nullptr ? OwnerOf(context)->credentials.chain.get() : nullptr;
}

}  // namespace platform

}  // namespace tolvarn2
