#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CurlApi.h"
#include "CurlCall.h"
#include "TrustStore.h"

namespace tolvarn2 {

namespace platform::http {
namespace {

// What a directory was when its store was read. Its certificates are found by name during
// verification and kept in the store, so a directory that changed starts a new store.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    time_t seconds = 0;
    long nanoseconds = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp StampOf(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return {};
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;

struct InfosFree {
    void operator()(STACK_OF(X509_INFO) * infos) const { sk_X509_INFO_pop_free(infos, X509_INFO_free); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// The file's text is compared whole: reading it is cheap, parsing it is what takes long, and
// a file rewritten within one tick of the clock keeps its time stamp.
struct CachedStore {
    TrustSources sources;
    std::string fileText;
    Stamp directory;
    // Kept to the process's end once read: freeing it then would only slow the exit.
    X509_STORE* store = nullptr;
};

std::mutex& CacheMutex() {
    static std::mutex mutex;
    return mutex;
}

// Never destroyed, so that a handshake on a thread still running at exit finds it whole.
CachedStore& Cache() {
    static CachedStore* const cache = new CachedStore;
    return *cache;
}

// A new reference to the cached store when it was read from these sources as they are now.
StorePtr Cached(const TrustSources& sources, const std::string& fileText, const Stamp& directory) {
    std::lock_guard lock(CacheMutex());
    const CachedStore& cache = Cache();
    if (cache.store == nullptr || cache.sources != sources || cache.directory != directory ||
        cache.fileText != fileText) {
        return nullptr;
    }
    if (X509_STORE_up_ref(cache.store) != 1) return nullptr;
    return StorePtr(cache.store);
}

void Keep(const TrustSources& sources, std::string fileText, const Stamp& directory, X509_STORE* store) {
    if (X509_STORE_up_ref(store) != 1) return;
    std::lock_guard lock(CacheMutex());
    CachedStore& cache = Cache();
    // Connections made with the store it replaces keep their own references.
    if (cache.store != nullptr) X509_STORE_free(cache.store);
    cache = {sources, std::move(fileText), directory, store};
}

bool ReadWhole(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[64 * 1024];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return got == 0;
}

// The text cut before every line that starts a PEM object. OpenSSL looks for objects only at
// such lines, so reading the pieces one by one finds what one reading of the whole text finds.
std::vector<std::string_view> PemPieces(std::string_view text) {
    constexpr std::string_view kStart = "-----BEGIN ";
    std::vector<std::string_view> pieces;
    std::size_t begin = 0;
    for (std::size_t at = text.find(kStart); at != std::string_view::npos; at = text.find(kStart, at + 1)) {
        if (at == 0 || text[at - 1] != '\n' || at == begin) continue;
        pieces.push_back(text.substr(begin, at - begin));
        begin = at;
    }
    pieces.push_back(text.substr(begin));
    return pieces;
}

// Adds what one piece holds as libcurl's reading of the file (X509_load_cert_crl_file) does:
// false for a piece OpenSSL cannot read; added counts the certificates and revocation lists.
bool AddPiece(X509_STORE* store, std::string_view piece, int& added, bool& full) {
    const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(piece.data(), static_cast<int>(piece.size())));
    if (!bio) return false;
    char noPassword[] = "";
    const std::unique_ptr<STACK_OF(X509_INFO), InfosFree> infos(
        PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, noPassword));
    if (!infos) return false;
    for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
        // OpenSSL's own reading stops at the first entry the store refuses and keeps the rest.
        if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) != 1) return full = true;
        if (info->x509 != nullptr) ++added;
        if (info->crl != nullptr && X509_STORE_add_crl(store, info->crl) != 1) return full = true;
        if (info->crl != nullptr) ++added;
    }
    return true;
}

TrustOutcome Read(
    const TrustSources& sources, std::string_view fileText, const std::function<bool()>& stop, StorePtr& read) {
    StorePtr store(X509_STORE_new());
    if (!store) return TrustOutcome::Unreadable;
    if (!sources.file.empty()) {
        int added = 0;
        bool full = false;
        for (const std::string_view piece : PemPieces(fileText)) {
            if (stop()) return TrustOutcome::Stopped;
            if (!AddPiece(store.get(), piece, added, full)) return TrustOutcome::Unreadable;
            if (full) break;
        }
        if (added == 0) return TrustOutcome::Unreadable;
    }
    // A directory's certificates are looked up by name during each verification.
    if (!sources.directory.empty() && X509_STORE_load_path(store.get(), sources.directory.c_str()) != 1) {
        return TrustOutcome::Unreadable;
    }
    // The flags libcurl sets on every store it fills; set here once, its own setting them
    // again on the shared store changes nothing.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    // What OpenSSL queued about a refused entry must not read as a fault of the handshake.
    ERR_clear_error();
    read = std::move(store);
    return TrustOutcome::Installed;
}

TrustSources BuiltInSources() {
    TrustSources sources;
    if (CURL* easy = curl_easy_init()) {
        sources = {EasyInfoText(easy, CURLINFO_CAINFO), EasyInfoText(easy, CURLINFO_CAPATH)};
        curl_easy_cleanup(easy);
    }
    return sources;
}

std::string Environment(const char* name, const std::string& otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : otherwise;
}

// A reference to the store for sources as they are now, parsed if the cache has none.
TrustOutcome Obtain(const TrustSources& sources, const std::function<bool()>& stop, StorePtr& store) {
    std::string fileText;
    if (!sources.file.empty() && !ReadWhole(sources.file, fileText)) return TrustOutcome::Unreadable;
    const Stamp directory = StampOf(sources.directory);
    store = Cached(sources, fileText, directory);
    if (store) return TrustOutcome::Installed;
    const TrustOutcome outcome = Read(sources, fileText, stop, store);
    if (outcome == TrustOutcome::Installed) Keep(sources, std::move(fileText), directory, store.get());
    return outcome;
}

}  // namespace

TrustSources TrustSourcesNow() {
    static const TrustSources builtIn = BuiltInSources();
    return {Environment("SSL_CERT_FILE", builtIn.file), Environment("SSL_CERT_DIR", builtIn.directory)};
}

TrustOutcome PrepareTrust(const TrustSources& sources, const std::function<bool()>& stop) {
    StorePtr store;
    return Obtain(sources, stop, store);
}

TrustOutcome InstallTrust(void* sslContext, const TrustSources& sources, const std::function<bool()>& stop) {
    StorePtr store;
    if (const TrustOutcome outcome = Obtain(sources, stop, store); outcome != TrustOutcome::Installed) return outcome;
    // The context takes this reference over.
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslContext), store.release());
    return TrustOutcome::Installed;
}

}  // namespace platform::http

}  // namespace tolvarn2
