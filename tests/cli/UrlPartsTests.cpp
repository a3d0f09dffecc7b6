/*
 * Checks two ways of taking a URL apart: finding a local file name for the download, and
 * separating the user name and password from the address. Both must find the boundaries in the
 * encoded text before decoding, since a decoded "/", ":" or "@" would look like a separator.
 */
#include "cli/UrlParts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(UrlParts, DefaultFileNameIsTheLastSegmentDecodedWithoutQuery) {
    struct Case {
        std::string url;
        std::optional<std::string> name;
    };
    // The query is cut off first, so the slash in "y=/z" does not start a segment. Names that are
    // empty, "." or "..", or that decode to contain a slash or NUL, give no name. Decoding goes by
    // whole UTF-8 characters: %9B stays encoded as a control character or stray byte, but is
    // decoded inside %E2%80%9B.
    const Case cases[] = {
        {"http://h/files/a.bin", "a.bin"},
        {"http://h/files/a.bin?x=1&y=/z", "a.bin"},
        {"http://h/files/a.bin#part", "a.bin"},
        {"http://h/files/my%20file%2Bv2.tar.gz", "my file+v2.tar.gz"},
        {"h:8080/dir/b.iso", "b.iso"},
        {"http://u:p@h/c.txt", "c.txt"},
        {"http://h/bad%zzname", "bad%zzname"},
        {"http://h/", std::nullopt},
        {"http://h", std::nullopt},
        {"http://h/files/", std::nullopt},
        {"http://h/files/?name=a.bin", std::nullopt},
        {"http://h/.", std::nullopt},
        {"http://h/%2e%2E", std::nullopt},
        {"http://h/a%2Fb", std::nullopt},
        {"http://h/a%00b", std::nullopt},
        // Control characters stay encoded, each byte; every other character is decoded.
        {"http://h/a%1B%5B31mb%0A.txt", "a%1B[31mb%0A.txt"},
        {"http://h/%09tab%0d%7F", "%09tab%0D%7F"},
        {"http://h/csi%C2%9B2J%C2%A0", "csi%C2%9B2J\xC2\xA0"},
        {"http://h/lone%9B%80", "lone%9B%80"},
        {"http://h/caf%C3%A9%E2%80%9B", "caf\xC3\xA9\xE2\x80\x9B"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cli::DefaultFileName(c.url), c.name) << c.url;
    }
}

TEST(UrlParts, CredentialsComeOutOfTheUrlDecoded) {
    struct Case {
        std::string url;
        std::string without;
        std::optional<cli::Credentials> credentials;
    };
    // Only an "@" before the path counts, so the ones in "/a@b?q=@" stay. A user without a colon
    // has no password, which is distinct from an empty one.
    const Case cases[] = {
        {"http://h/a", "http://h/a", std::nullopt},
        {"http://alice:s%3Acr%40t@h:81/a@b?q=@", "http://h:81/a@b?q=@", cli::Credentials{"alice", "s:cr@t"}},
        {"https://bob@h/", "https://h/", cli::Credentials{"bob", std::nullopt}},
        {"carol@h:8080/x", "h:8080/x", cli::Credentials{"carol", std::nullopt}},
        // A scheme and a colon that no port follows: the text names that scheme.
        {"carol:pw@h/x", "carol:pw@h/x", std::nullopt},
        {"mailto:x@h:80", "mailto:x@h:80", std::nullopt},
        // A "://" in the query of a URL without its scheme starts no authority.
        {"h/x?next=http://dave@i/", "h/x?next=http://dave@i/", std::nullopt},
    };
    for (const Case& c : cases) {
        const cli::SplitUrl split = cli::SplitCredentials(c.url);
        EXPECT_EQ(split.url, c.without) << c.url;
        EXPECT_EQ(split.credentials, c.credentials) << c.url;
    }
}

}  // namespace
