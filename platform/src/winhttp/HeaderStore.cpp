/*
 * Collects a response's header lines as they come and answers look-ups by name. StartResponse
 * begins a new response and drops the one before, AddLine then adds one line at a time, and the
 * query methods read the result. Fields stay in arrival order with duplicates kept, which gives
 * the index in Field its meaning.
 */
#include "HeaderStore.h"

#include "tolvarn2/platform/AsciiText.h"

#include <memory>
#include <type_traits>

namespace tolvarn2 {

namespace platform::http {
namespace {

std::string_view WithoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// The three-digit code after the protocol name, or 0.
DWORD StatusCodeOf(std::string_view statusLine) {
    const auto space = statusLine.find(' ');
    // In "HTTP/2 200" the space is at 6 and the digits at 7 to 9, so 10 characters are just
    // enough.
    if (space == std::string_view::npos || statusLine.size() < space + 4) return 0;
    DWORD code = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        const char digit = statusLine[i];
        if (digit < '0' || digit > '9') return 0;
        code = code * 10 + static_cast<DWORD>(digit - '0');
    }
    return code;
}

}  // namespace

void HeaderStore::Clear() {
    m_statusLine.clear();
    m_status = 0;
    m_fields.clear();
}

bool HeaderStore::IsStatusLine(std::string_view line) { return line.starts_with("HTTP/"); }

void HeaderStore::StartResponse(std::string_view statusLine) {
    // Clears before copying, so the argument must not be a view into this store's own status line.
    Clear();
    m_statusLine = WithoutLineEnd(statusLine);
    m_status = StatusCodeOf(m_statusLine);
}

void HeaderStore::AddLine(std::string_view line) {
    line = WithoutLineEnd(line);
    // The blank line that ends a header block is dropped here.
    if (line.empty()) return;
    // A line starting with a blank continues the field before it: "X: a" followed by "  b" gives
    // the value "a b". With no field yet, it is parsed as an ordinary line.
    if ((line.front() == ' ' || line.front() == '\t') && !m_fields.empty()) {
        std::string& value = m_fields.back().second;
        const std::string_view more = Trimmed(line);
        if (!more.empty()) value += (value.empty() ? "" : " ") + std::string(more);
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    m_fields.emplace_back(std::string(Trimmed(line.substr(0, colon))), std::string(Trimmed(line.substr(colon + 1))));
}

std::optional<std::string> HeaderStore::Field(std::string_view name, std::size_t index) const {
    for (const auto& [fieldName, value] : m_fields) {
        if (!EqualNoCase(fieldName, name)) continue;
        if (index == 0) return value;
        // Counts down on matching fields only, so index 1 gives the second field of that name.
        --index;
    }
    return std::nullopt;
}

std::vector<std::string> HeaderStore::Fields(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [fieldName, value] : m_fields) {
        if (EqualNoCase(fieldName, name)) values.push_back(value);
    }
    return values;
}

// Rebuilt from the stored parts rather than kept as received: blanks around names and values are
// trimmed and continued lines appear joined. An empty line closes the text.
std::string HeaderStore::RawText() const {
    std::string text = m_statusLine + "\r\n";
    for (const auto& [name, value] : m_fields) text += name + ": " + value + "\r\n";
    return text + "\r\n";
}

}  // namespace platform::http

}  // namespace tolvarn2
