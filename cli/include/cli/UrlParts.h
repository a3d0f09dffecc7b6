// What corvan reads out of a URL itself: credentials in it and the file name it ends in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/CommandLine.h"
#include "tolvarn2/platform/UrlAuthority.h"

using namespace tolvarn2;

namespace cli {

// The URL without "user:password@" in front of its host, and those credentials,
// percent-decoded; none when it holds none.
struct SplitUrl {
    std::string url;
    std::optional<Credentials> credentials;
};
SplitUrl SplitCredentials(std::string_view url);

// Where the password of the URL's user information starts, and its length; none when it
// has no password.
using TextSpan = platform::TextSpan;
std::optional<TextSpan> UrlPasswordSpan(std::string_view url);

// The last segment of the URL's path, percent-decoded, without query or fragment; none
// when that names no file to write into (empty, ".", "..", or holding a slash).
std::optional<std::string> DefaultFileName(std::string_view url);

}  // namespace cli
