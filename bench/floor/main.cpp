// tolvarn_bench_floor: uses nothing but libcurl. It initialises libcurl (and with it OpenSSL)
// as corvan does, makes the handles of one request and exits without a transfer; its peak
// resident size is the floor every download on these libraries starts from, which the
// benchmark shows beside corvan's.
#include <curl/curl.h>

int main() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    const bool made = multi != nullptr && easy != nullptr;
    curl_easy_cleanup(easy);
    const bool cleaned = multi == nullptr || curl_multi_cleanup(multi) == CURLM_OK;
    curl_global_cleanup();
    return made && cleaned ? 0 : 1;
}
