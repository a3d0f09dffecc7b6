/*
 * Writes the nginx configuration and reads back the access log which that configuration produces.
 * The two halves are tied together: the log_format in NginxAccessLogLines fixes the order, the
 * separator and the escaping that ParseAccessLine relies on, so they must change together.
 * NginxConfig emits one plain server and one TLS server per entry of TlsServers, and all of them
 * share CommonLocations. A Tls value serves as the index of its server's port.
 */
#include "NginxConfig.h"

#include "peers/Pki.h"

#include <charconv>
#include <vector>

namespace peers {
namespace {

// /redirect/n takes n redirects to reach the file, so 64 is the longest chain a test can ask for.
constexpr int kLongestRedirectChain = 64;
// Must equal the number of variables in the log_format; ParseAccessLine rejects a line with any
// other count.
constexpr std::size_t kAccessFields = 15;

struct TlsServer {
    Tls kind;
    std::string cert;
    std::string key;
};

// ClientCertRequired and Http2 present the same certificate as Good; NginxConfig sets them apart
// by their listen and verify directives.
std::vector<TlsServer> TlsServers(const Pki& pki) {
    return {{Tls::Good, pki.serverCert, pki.serverKey}, {Tls::Expired, pki.expiredCert, pki.expiredKey},
        {Tls::WrongHost, pki.wrongHostCert, pki.wrongHostKey}, {Tls::WrongUsage, pki.wrongUsageCert, pki.wrongUsageKey},
        {Tls::UnknownCa, pki.unknownCaCert, pki.unknownCaKey}, {Tls::SelfSigned, pki.selfSignedCert, pki.selfSignedKey},
        {Tls::ClientCertRequired, pki.serverCert, pki.serverKey}, {Tls::Http2, pki.serverCert, pki.serverKey}};
}

bool IsRedirectStatus(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// The locations every server has; crossPrefix is the other host name's origin, whose
// port is the port the request came in on.
std::string CommonLocations(const std::string& docroot, const std::string& crossPrefix) {
    std::string out;
    out += "    location /files/ { alias " + docroot + "/; }\n";
    out += "    location /slow/ { alias " + docroot + "/; limit_rate 64k; }\n";
    // A cap on each request, as many mirrors have, which a download over several connections beats.
    out += "    location /capped/ { alias " + docroot + "/; limit_rate 1m; }\n";
    out += "    location = /redirect/1 { return 302 /files/redirected.bin; }\n";
    // /redirect/3 leads to /redirect/2, then /redirect/1, then the file: three redirects in all.
    for (int n = 2; n <= kLongestRedirectChain; ++n) {
        out += "    location = /redirect/" + std::to_string(n) + " { return 302 /redirect/" + std::to_string(n - 1) +
               "; }\n";
    }
    out += "    location ~ ^/cross/(.+)$ { return 302 " + crossPrefix + ":$server_port/files/$1; }\n";
    const auto statusLocation = [&out](int code) {
        const std::string number = std::to_string(code);
        // For these codes nginx takes the argument of return as the Location to send; for the
        // others it is the body text.
        if (IsRedirectStatus(code)) {
            out += "    location = /status/" + number + " { return " + number + " /files/redirected.bin; }\n";
        } else {
            // The doubled backslash puts \n into the configuration as two characters, which nginx
            // reads as a newline inside the quotes. /status/404 answers "status 404" and a line
            // end.
            out += "    location = /status/" + number + " { default_type text/plain; return " + number + " \"status " +
                   number + "\\n\"; }\n";
        }
    };
    for (int code = 200; code <= 299; ++code) {
        statusLocation(code);
    }
    for (int code : {301, 302, 303, 307, 308}) {
        statusLocation(code);
    }
    for (int code = 400; code <= 599; ++code) {
        if (code != 444) {  // nginx's code for "close without a response"
            statusLocation(code);
        }
    }
    return out;
}

// Undoes the JSON escaping of one log field. A backslash at the very end has nothing to escape and
// is kept.
std::string Unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const char next = field[++i];
        switch (next) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u':
                if (i + 4 < field.size()) {
                    unsigned value = 0;
                    std::from_chars(field.data() + i + 1, field.data() + i + 5, value, 16);
                    out += static_cast<char>(value);
                    i += 4;
                }
                break;
            // An escaped quote or backslash stands for itself.
            default:
                out += next;
                break;
        }
    }
    return out;
}

// The whole text must be the number: an empty field, "12a" or a value too large for the type gives
// false.
template <typename Number>
bool ToNumber(const std::string& text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string NginxAccessLogPath(const std::string& dir) { return dir + "/access.log"; }

// These lines belong in the http block, the only place nginx accepts map and log_format. The map
// yields 0 for a missing or empty Authorization header and 1 for any other.
std::string NginxAccessLogLines(const std::string& dir) {
    // Whether a request carried credentials is logged, never the credentials themselves.
    std::string c = "  map $http_authorization $tolvarn_authorized { \"\" 0; default 1; }\n";
    // The separators are real tab characters, while escape=json writes a tab inside a value as
    // backslash and t. A header a client sends therefore cannot split a field. A header that was
    // not sent is logged as an empty field.
    c += "  log_format tolvarn escape=json '$server_port\t$request_method\t$request_uri\t$server_protocol\t$status\t"
         "$body_bytes_sent\t$http_range\t$tolvarn_authorized\t$http_user_agent\t$http_referer\t$http_accept\t"
         "$http_host\t$connection\t$ssl_protocol\t$ssl_cipher';\n";
    c += "  access_log " + NginxAccessLogPath(dir) + " tolvarn;\n";
    return c;
}

std::string NginxConfig(const NginxLayout& layout) {
    const Pki& pki = SharedPki();
    const std::string& dir = layout.dir;
    std::string c;
    // nginx stays in the foreground as a single process, so the process the test started is the
    // one that serves. The log barrier also needs this: with several workers, its answer would say
    // nothing about lines another worker has yet to write.
    c += "daemon off;\n";
    c += "master_process off;\n";
    if (layout.asRoot) {
        c += "user root root;\n";  // the default (nobody) could not read the 0700 temp dirs
    }
    c += "pid " + dir + "/nginx.pid;\n";
    c += "lock_file " + dir + "/nginx.lock;\n";
    c += "error_log " + dir + "/error.log info;\n";
    c += "events { worker_connections 512; }\n";
    c += "http {\n";
    c += "  default_type application/octet-stream;\n";
    c += "  sendfile on;\n";
    c += "  server_tokens off;\n";
    // What nginx offers by default from 1.23.4 on; 1.22 leaves TLS 1.3 out.
    c += "  ssl_protocols TLSv1.2 TLSv1.3;\n";
    c += "  keepalive_timeout 60s;\n";
    // The temp paths point into the instance's own directory, so that instances share none and
    // need no access to the system's default ones.
    c += "  client_body_temp_path " + dir + "/client_body;\n";
    c += "  proxy_temp_path " + dir + "/proxy;\n";
    c += "  fastcgi_temp_path " + dir + "/fastcgi;\n";
    c += "  uwsgi_temp_path " + dir + "/uwsgi;\n";
    c += "  scgi_temp_path " + dir + "/scgi;\n";
    c += NginxAccessLogLines(dir);

    c += "  server {\n";
    c += "    listen 127.0.0.1:" + std::to_string(layout.httpPort) + ";\n";
    // An exact location with logging off, so barrier requests never show up in the log that tests
    // compare.
    c += "    location = " + std::string(kNginxLogBarrier) + " { access_log off; return 204; }\n";
    c += CommonLocations(layout.docroot, "http://localhost");
    c += "  }\n";

    const std::string httpOrigin = "http://127.0.0.1:" + std::to_string(layout.httpPort);
    for (const TlsServer& server : TlsServers(pki)) {
        c += "  server {\n";
        c += "    listen 127.0.0.1:" + std::to_string(layout.tlsPorts[static_cast<std::size_t>(server.kind)]) +
             (server.kind == Tls::Http2 ? " ssl http2;\n" : " ssl;\n");
        c += "    ssl_certificate " + server.cert + ";\n";
        c += "    ssl_certificate_key " + server.key + ";\n";
        // nginx completes the handshake and answers 400 when the client's certificate is missing
        // or not signed by this CA.
        if (server.kind == Tls::ClientCertRequired) {
            c += "    ssl_verify_client on;\n";
            c += "    ssl_client_certificate " + pki.caCert + ";\n";
        }
        // Redirects from https down to plain http. They name the plain server's port outright,
        // because $server_port would be the TLS one here.
        if (server.kind == Tls::Good) {
            c += "    location ~ ^/https-to-http/(.+)$ { return 302 " + httpOrigin + "/files/$1; }\n";
            c += "    location = /https-to-http { return 302 " + httpOrigin + "/files/redirected.bin; }\n";
        }
        c += CommonLocations(layout.docroot, "https://127.0.0.1");
        c += "  }\n";
    }
    c += "}\n";
    return c;
}

bool ParseAccessLine(const std::string& line, AccessEntry& entry) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        // At the last field tab is npos and the length becomes huge, which substr cuts to what is
        // left. Two tabs in a row yield an empty field, so the later positions do not shift.
        const std::size_t tab = line.find('\t', start);
        fields.push_back(Unescape(std::string_view(line).substr(start, tab - start)));
        if (tab == std::string::npos) {
            break;
        }
        start = tab + 1;
    }
    if (fields.size() != kAccessFields) {
        return false;
    }
    // The indexes follow the order of the log_format: 0 is the port, 4 the status, 5 the body
    // bytes, 12 the connection number.
    entry.method = fields[1];
    entry.uri = fields[2];
    entry.protocol = fields[3];
    entry.range = fields[6];
    entry.authorization = fields[7] == "1";
    entry.userAgent = fields[8];
    entry.referer = fields[9];
    entry.accept = fields[10];
    entry.host = fields[11];
    entry.tlsProtocol = fields[13];
    entry.tlsCipher = fields[14];
    // On false here the text fields of entry are already set, so a caller must not use the entry.
    return ToNumber(fields[0], entry.port) && ToNumber(fields[4], entry.status) &&
           ToNumber(fields[5], entry.bodyBytes) && ToNumber(fields[12], entry.connection);
}

}  // namespace peers
