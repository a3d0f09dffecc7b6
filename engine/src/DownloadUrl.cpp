#include "tolvarn2/engine/DownloadUrl.h"

#include <string>
#include <string_view>

#include "tolvarn2/platform/AfxUrl.h"
#include "tolvarn2/platform/AsciiText.h"
#include "tolvarn2/platform/UrlScheme.h"

namespace tolvarn2 {

namespace engine {
namespace {

bool NamesAScheme(std::string_view text) {
    text = platform::Trimmed(text, platform::kWhiteSpace);
    // "http:" and "https:" always name their scheme, so "http:/h" is a faulty URL, not a host.
    return platform::NamesUrlScheme(text) || platform::StartsWithNoCase(text, "http:") ||
           platform::StartsWithNoCase(text, "https:");
}

}  // namespace

CString CompleteDownloadUrl(const CString& text) { return NamesAScheme(text.str()) ? text : "http://" + text; }

bool ParseDownloadUrl(const CString& text, DWORD& serviceType, CString& server, CString& object, INTERNET_PORT& port) {
    return AfxParseURL(CompleteDownloadUrl(text), serviceType, server, object, port) != FALSE;
}

}  // namespace engine

}  // namespace tolvarn2
