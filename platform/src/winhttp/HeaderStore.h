// The status line and header fields of the latest response, as they came in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

namespace platform::http {

class HeaderStore {
public:
    void Clear();
    // A status line starts a new response and replaces everything kept so far.
    static bool IsStatusLine(std::string_view line);
    void StartResponse(std::string_view statusLine);
    // A header line (CRLF stripped or not); a line starting with white space continues the
    // field before it (obsolete line folding, RFC 9112, 5.2).
    void AddLine(std::string_view line);

    DWORD Status() const { return m_status; }
    // The value of the index-th field of that name (any case), if there is one.
    std::optional<std::string> Field(std::string_view name, std::size_t index = 0) const;
    // Every value of that name, in order.
    std::vector<std::string> Fields(std::string_view name) const;
    // The status line and every field, each line ended by CRLF, then an empty line.
    std::string RawText() const;

private:
    std::string m_statusLine;
    DWORD m_status = 0;
    std::vector<std::pair<std::string, std::string>> m_fields;
};

}  // namespace platform::http

}  // namespace tolvarn2
