/*
 * Parses the head of an HTTP request and supplies the small text helpers that this and the fault
 * server's responses need. Header names are stored in lower case, which lookups must match, and
 * malformed input is reported by a false result.
 */
#include "HttpText.h"

#include <charconv>

namespace peers {
namespace {

// Strips only spaces and tabs; the result is a view into text and lives no longer than it.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::string LowerCase(std::string_view text) {
    std::string lower(text);
    // Only ASCII letters change, whatever the locale.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

std::string ReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 407:
            return "Proxy Authentication Required";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// On false the request may be partly filled, so callers should use it only after true.
bool ParseRequestHead(std::string_view head, HttpRequest& request) {
    std::size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    // The target is all that lies between the first and the last space, so "GET /a b HTTP/1.1" has
    // the target "/a b". With no space or just one the line is refused.
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t lastSpace = requestLine.rfind(' ');
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) {
        return false;
    }
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    request.version = requestLine.substr(lastSpace + 1);
    if (request.method.empty() || request.target.empty() || request.version.rfind("HTTP/", 0) != 0) {
        return false;
    }
    // A lineEnd of npos means the line just handled was the last; a head without header lines
    // skips the loop.
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string_view line =
            head.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return false;
        }
        const std::string name = LowerCase(line.substr(0, colon));
        const std::string value(Trim(line.substr(colon + 1)));
        auto [slot, added] = request.headers.emplace(name, value);
        // Repeated headers join in order of arrival: "Accept: a" and "accept: b" become "a, b"
        // under "accept".
        if (!added) {
            slot->second += ", " + value;
        }
    }
    return true;
}

bool ParseDecimal(std::string_view text, std::size_t& value) {
    if (text.empty()) {
        return false;
    }
    // from_chars takes no plus sign or leading blank and stops at the first other character. "12x"
    // therefore ends early and gives false, though value is already 12; a number too big for
    // size_t gives false as well.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace peers
