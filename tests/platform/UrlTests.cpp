#include <gtest/gtest.h>

#include "tolvarn2/platform/AfxUrl.h"
#include "tolvarn2/platform/Errors.h"

using namespace tolvarn2;

namespace {

struct Parsed {
    DWORD serviceType;
    const char* server;
    const char* object;
    INTERNET_PORT port;
};

TEST(ParseUrl, SplitsHttpAndHttpsUrls) {
    const struct {
        const char* url;
        Parsed want;
    } cases[] = {
        {"http://example.com/file.zip", {AFX_INET_SERVICE_HTTP, "example.com", "/file.zip", 80}},
        {"https://example.com/a/b?x=1&y=2", {AFX_INET_SERVICE_HTTPS, "example.com", "/a/b?x=1&y=2", 443}},
        {"HTTPS://Example.COM:8443", {AFX_INET_SERVICE_HTTPS, "Example.COM", "/", 8443}},
        {"http://example.com", {AFX_INET_SERVICE_HTTP, "example.com", "/", 80}},
        {"http://example.com:8080?q", {AFX_INET_SERVICE_HTTP, "example.com", "/?q", 8080}},
        {"https://example.com:443/", {AFX_INET_SERVICE_HTTPS, "example.com", "/", 443}},
        {"http://example.com:65535/", {AFX_INET_SERVICE_HTTP, "example.com", "/", 65535}},
        {"http://example.com:/x", {AFX_INET_SERVICE_HTTP, "example.com", "/x", 80}},
        {"http://example.com/p#part", {AFX_INET_SERVICE_HTTP, "example.com", "/p", 80}},
        {"http://example.com/p?q=1#part", {AFX_INET_SERVICE_HTTP, "example.com", "/p?q=1", 80}},
        {"http://example.com/p?", {AFX_INET_SERVICE_HTTP, "example.com", "/p", 80}},
        {"http://127.0.0.1:8080/x", {AFX_INET_SERVICE_HTTP, "127.0.0.1", "/x", 8080}},
        {"http://[::1]:8080/x", {AFX_INET_SERVICE_HTTP, "::1", "/x", 8080}},
        {"https://[2001:db8::7]/", {AFX_INET_SERVICE_HTTPS, "2001:db8::7", "/", 443}},
        {"http://[fe80::1%25eth0]:81/", {AFX_INET_SERVICE_HTTP, "fe80::1%eth0", "/", 81}},
        // An internationalised host name is the server in its ASCII (punycode) form.
        {"http://b\xC3\xBC"
         "cher.example/x",
            {AFX_INET_SERVICE_HTTP, "xn--bcher-kva.example", "/x", 80}},
        {"https://B\xC3\x9C"
         "CHER.example:8443/",
            {AFX_INET_SERVICE_HTTPS, "xn--bcher-kva.example", "/", 8443}},
        {"http://\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/",
            {AFX_INET_SERVICE_HTTP, "xn--r8jz45g.xn--zckzah", "/", 80}},
        {"http://xn--bcher-kva.example/", {AFX_INET_SERVICE_HTTP, "xn--bcher-kva.example", "/", 80}},
        // Credentials in the URL are dropped; the server is the host alone.
        {"http://alice:secret@example.com/p", {AFX_INET_SERVICE_HTTP, "example.com", "/p", 80}},
        {"http://alice@example.com:81/p", {AFX_INET_SERVICE_HTTP, "example.com", "/p", 81}},
        // Encoded text stays as written; what a request line cannot carry is encoded.
        {"http://h/a%20b/%41?x=%2F", {AFX_INET_SERVICE_HTTP, "h", "/a%20b/%41?x=%2F", 80}},
        {"http://h/a b/\xC3\xA4?q=a b", {AFX_INET_SERVICE_HTTP, "h", "/a%20b/%C3%A4?q=a%20b", 80}},
        {"http://h/a/./b/../c", {AFX_INET_SERVICE_HTTP, "h", "/a/c", 80}},
        {"  http://h/x \r\n", {AFX_INET_SERVICE_HTTP, "h", "/x", 80}},
    };
    for (const auto& c : cases) {
        DWORD serviceType = 0;
        CString server;
        CString object;
        INTERNET_PORT port = 0;
        ASSERT_TRUE(AfxParseURL(c.url, serviceType, server, object, port)) << c.url;
        EXPECT_EQ(serviceType, c.want.serviceType) << c.url;
        EXPECT_EQ(server, c.want.server) << c.url;
        EXPECT_EQ(object, c.want.object) << c.url;
        EXPECT_EQ(port, c.want.port) << c.url;
    }
}

TEST(ParseUrl, RefusesWhatIsNotAnAbsoluteHttpUrl) {
    const struct {
        const char* url;
        DWORD error;
    } cases[] = {
        {"example.com/file.zip", ERROR_WINHTTP_INVALID_URL},
        {"/file.zip", ERROR_WINHTTP_INVALID_URL},
        {"", ERROR_WINHTTP_INVALID_URL},
        {"   ", ERROR_WINHTTP_INVALID_URL},
        {nullptr, ERROR_WINHTTP_INVALID_URL},
        // Host and port without a scheme read as a scheme; the caller then adds "http://".
        {"localhost:8080/file", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
        {"ftp://example.com/file", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
        {"file:///etc/passwd", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
        {"httpx://example.com/", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
        {"http:example.com/x", ERROR_WINHTTP_INVALID_URL},
        {"http:/example.com/x", ERROR_WINHTTP_INVALID_URL},
        {"http:///x", ERROR_WINHTTP_INVALID_URL},
        {"http://", ERROR_WINHTTP_INVALID_URL},
        {"http://example.com:0/", ERROR_WINHTTP_INVALID_URL},
        {"http://example.com:65536/", ERROR_WINHTTP_INVALID_URL},
        {"http://example.com:8a/", ERROR_WINHTTP_INVALID_URL},
        {"http://exa mple.com/", ERROR_WINHTTP_INVALID_URL},
        {"http://h/a\r\nX-Injected: 1", ERROR_WINHTTP_INVALID_URL},
        {"http://h/a\tb", ERROR_WINHTTP_INVALID_URL},
        {"http://[::1/", ERROR_WINHTTP_INVALID_URL},
        // Not UTF-8, and a label that starts with a combining mark: no internationalised name.
        {"http://\xFF.example/", ERROR_WINHTTP_INVALID_URL},
        {"http://\xCC\x81"
         "a.example/",
            ERROR_WINHTTP_INVALID_URL},
    };
    for (const auto& c : cases) {
        DWORD serviceType = 0;
        CString server("unchanged");
        CString object;
        INTERNET_PORT port = 0;
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(AfxParseURL(c.url, serviceType, server, object, port)) << (c.url ? c.url : "(null)");
        EXPECT_EQ(GetLastError(), c.error) << (c.url ? c.url : "(null)");
        EXPECT_EQ(server, "unchanged");
    }
}

// The engine's rule: a failed parse is tried once more with "http://" in front.
TEST(ParseUrl, TextsWithoutSchemeParseOncePrefixed) {
    for (const char* text : {"example.com/file.zip", "localhost:8080/file", "127.0.0.1"}) {
        DWORD serviceType = 0;
        CString server;
        CString object;
        INTERNET_PORT port = 0;
        EXPECT_FALSE(AfxParseURL(text, serviceType, server, object, port)) << text;
        EXPECT_TRUE(AfxParseURL(CString("http://") + text, serviceType, server, object, port)) << text;
        EXPECT_EQ(serviceType, AFX_INET_SERVICE_HTTP);
    }
}

}  // namespace
