// tolvarn_bench_floor: uses nothing but libcurl, as the least any downloader on these
// libraries does.
//   tolvarn_bench_floor            initialises libcurl (and with it OpenSSL) as corvan does,
//                                  makes the handles of one request and exits without a
//                                  transfer: its peak RSS is the floor every download starts from.
//   tolvarn_bench_floor URL FILE   downloads URL into FILE with libcurl's largest buffer,
//                                  written from there straight to the file: no copy of its
//                                  own, no progress, no checks beyond the HTTP status. A CA
//                                  file in SSL_CERT_FILE is the one it trusts.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// libcurl's largest receive buffer.
constexpr long kBufferSize = 512L * 1024;

int InitialiseOnly() {
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    const bool made = multi != nullptr && easy != nullptr;
    curl_easy_cleanup(easy);
    const bool cleaned = multi == nullptr || curl_multi_cleanup(multi) == CURLM_OK;
    return made && cleaned ? 0 : 1;
}

std::size_t WriteAll(char* data, std::size_t size, std::size_t count, void* file) {
    const std::size_t length = size * count;
    const int fd = *static_cast<int*>(file);
    for (std::size_t done = 0; done < length;) {
        const ssize_t written = write(fd, data + done, length - done);
        if (written <= 0) return 0;
        done += static_cast<std::size_t>(written);
    }
    return length;
}

int Download(const char* url, const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return 1;
    curl_easy_setopt(easy, CURLOPT_URL, url);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "libcurl-direct");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteAll);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &fd);
    if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile != nullptr && *caFile != '\0') {
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile);
    }
    const CURLcode result = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    const bool closed = close(fd) == 0;
    return result == CURLE_OK && closed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 1 && argc != 3) return 2;
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
    const int status = argc == 3 ? Download(argv[1], argv[2]) : InitialiseOnly();
    curl_global_cleanup();
    return status;
}
