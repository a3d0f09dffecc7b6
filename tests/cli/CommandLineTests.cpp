/*
 * Runs the command line parser over tables of argument lists, comparing either the whole resulting
 * Options or a fragment of the error text, and checks that passwords are blanked inside an argv
 * array. Most accepted cases start from default options with one URL and apply their own changes,
 * so an option that disturbs an unrelated setting fails as well. The parser gets the arguments
 * without the program name; the blanking test passes it as argv[0].
 */
#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using cli::Options;

// Holds no user name or password, so the blanking test also expects it back unchanged.
constexpr const char* kUrl = "http://127.0.0.1/files/a.bin";

// The brackets keep empty arguments and trailing spaces, such as "" and "10 ", visible in a
// failure message.
std::string Joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) text += "[" + arg + "] ";
    return text;
}

// The views borrow the characters of args, so args has to outlive the parse. The case tables own
// the strings for the whole loop.
cli::ParseResult Parse(const std::vector<std::string>& args) {
    const std::vector<std::string_view> views(args.begin(), args.end());
    return cli::ParseCommandLine(views);
}

// Starts from the defaults with kUrl as the only URL and lets change alter the rest, the URL list
// included. Cases without kUrl on the command line build their Options in a lambda that is called
// on the spot.
Options Expected(const std::function<void(Options&)>& change) {
    Options options;
    options.urls = {kUrl};
    change(options);
    return options;
}

// Options are compared as a whole, so a new setting is covered by these cases only if the equality
// of Options includes it.
TEST(CommandLine, ReadsEveryOptionIntoItsSetting) {
    struct Case {
        std::vector<std::string> args;
        Options expected;
    };
    // A value may follow as the next argument, after "=", or directly behind a short letter, and
    // short flags can be bundled as in "-qc". The next argument is taken as the value even when it
    // starts with a dash: "-o" "-q" names a target "-q". Size suffixes are powers of 1024 in
    // either letter case, so "64k" is 64 * 1024 = 65536 and "2M" is 2097152. The resume offset
    // goes up to the largest 64-bit value, ~0ULL; one more is refused in the table of refusals.
    const Case cases[] = {
        {{kUrl}, Expected([](Options&) {})},
        {{kUrl, "out.bin"}, Expected([](Options& o) { o.output = "out.bin"; })},
        {{"-o", "out.bin", kUrl}, Expected([](Options& o) { o.output = "out.bin"; })},
        {{"--output=out.bin", kUrl}, Expected([](Options& o) { o.output = "out.bin"; })},
        {{"-oout.bin", kUrl}, Expected([](Options& o) { o.output = "out.bin"; })},
        {{"-C", "100", kUrl}, Expected([](Options& o) { o.resumeFrom = 100; })},
        {{"-C100", kUrl}, Expected([](Options& o) { o.resumeFrom = 100; })},
        {{"--resume-from=18446744073709551615", kUrl}, Expected([](Options& o) { o.resumeFrom = ~0ULL; })},
        {{"-qc", kUrl}, Expected([](Options& o) { o.quiet = o.continueDownload = true; })},
        {{"--continue", "--quiet", kUrl}, Expected([](Options& o) { o.quiet = o.continueDownload = true; })},
        {{"--limit-rate", "12.5", kUrl}, Expected([](Options& o) { o.limitRateKbps = 12.5; })},
        {{"--limit-rate=200000000", kUrl}, Expected([](Options& o) { o.limitRateKbps = 200000000.0; })},
        {{"--limit-rate", "1.5e3", kUrl}, Expected([](Options& o) { o.limitRateKbps = 1500.0; })},
        {{"--buffer-size", "4096", kUrl}, Expected([](Options& o) { o.bufferSize = 4096; })},
        {{"-u", "alice:se:cret", kUrl}, Expected([](Options& o) {
             // Only the first colon separates, so a password may hold colons itself:
             // "alice:se:cret" splits into "alice" and "se:cret".
             o.server = {"alice", "se:cret"};
         })},
        {{"-u", "alice", kUrl}, Expected([](Options& o) {
             // Without a colon the password stays unset, which is a different state from the empty
             // password that "alice:" gives in the next case.
             o.server = {"alice", std::nullopt};
         })},
        {{"--user=alice:", kUrl}, Expected([](Options& o) {
             o.server = {"alice", ""};
         })},
        {{"--proxy-user", "bob:pw", kUrl}, Expected([](Options& o) {
             o.proxy = {"bob", "pw"};
         })},
        {{"--proxy", "127.0.0.1:3128", kUrl}, Expected([](Options& o) { o.proxyServer = "127.0.0.1:3128"; })},
        {{"--direct", kUrl}, Expected([](Options& o) { o.direct = true; })},
        {{"--auth", "Digest", "--proxy-auth", "NTLM", kUrl}, Expected([](Options& o) {
             // Scheme names match in any letter case: "Digest" and "NTLM" here, lower case in the
             // next case.
             o.serverScheme = WINHTTP_AUTH_SCHEME_DIGEST;
             o.proxyScheme = WINHTTP_AUTH_SCHEME_NTLM;
         })},
        {{"--auth=negotiate", "--proxy-auth=passport", kUrl}, Expected([](Options& o) {
             o.serverScheme = WINHTTP_AUTH_SCHEME_NEGOTIATE;
             o.proxyScheme = WINHTTP_AUTH_SCHEME_PASSPORT;
         })},
        {{"--no-preauth", "--no-proxy-preauth", "--no-redirect", kUrl}, Expected([](Options& o) {
             // The "--no-" form exists only for negatable flags; "--no-quiet" and "--no-user" are
             // refused as unknown.
             o.serverPreauth = o.proxyPreauth = false;
             o.followRedirects = false;
         })},
        // The plain form of a negatable flag sets it again; the last one written counts.
        {{"--no-preauth", "--preauth", "--no-redirect", "--redirect", "--proxy-preauth", kUrl},
            Expected([](Options&) {})},
        {{"--referrer", "http://r/", "--accept", "text/plain, image/*", "--user-agent", "agent 1", kUrl},
            Expected([](Options& o) {
                o.referrer = "http://r/";
                o.acceptTypes = "text/plain, image/*";
                o.userAgent = "agent 1";
            })},
        {{"-X", "HEAD", "--http-version", "HTTP/1.0", kUrl}, Expected([](Options& o) {
             // A short HTTP version is stored as written, and its match is case-sensitive:
             // "http/1.1" is refused.
             o.verb = "HEAD";
             o.httpVersion = "HTTP/1.0";
         })},
        {{"--http-version=HTTP/2", kUrl}, Expected([](Options& o) { o.httpVersion = "HTTP/2"; })},
        {{"-X", "M-SEARCH!#$%&'*+.^_`|~9", kUrl}, Expected([](Options& o) { o.verb = "M-SEARCH!#$%&'*+.^_`|~9"; })},
        {{"--retry", "0", "--retry-delay", "0.25", "--max-time=1.5", kUrl}, Expected([](Options& o) {
             // Zero is a valid retry count and turns retrying off in the setting, while --max-time
             // has to be above 0.
             o.retries = 0;
             o.retryDelaySeconds = 0.25;
             o.maxTimeSeconds = 1.5;
         })},
        {{"-Z", "16", kUrl}, Expected([](Options& o) { o.parallel = 16; })},
        {{"--parallel=64", kUrl}, Expected([](Options& o) { o.parallel = 64; })},
        {{"--split", "16", kUrl}, Expected([](Options& o) { o.split = 16; })},
        {{"--min-split-size", "4096", kUrl}, Expected([](Options& o) { o.minSplitSize = 4096; })},
        {{"--min-split-size=64k", kUrl}, Expected([](Options& o) { o.minSplitSize = 65536; })},
        {{"--min-split-size", "2M", kUrl}, Expected([](Options& o) { o.minSplitSize = 2097152; })},
        {{"--min-split-size", "1G", kUrl}, Expected([](Options& o) { o.minSplitSize = 1073741824; })},
        {{"--checksum", "SHA256=" + std::string(64, 'A'), kUrl}, Expected([](Options& o) {
             // The algorithm name and the digits are both stored in lower case, whatever case they
             // were typed in. The number of digits has to fit the algorithm, 64 for sha256 and 32
             // for md5, so "sha256=abc" is refused.
             o.checksum = cli::Checksum{"sha256", std::string(64, 'a')};
         })},
        {{"--checksum=md5=" + std::string(32, '0'), kUrl}, Expected([](Options& o) {
             o.checksum = cli::Checksum{"md5", std::string(32, '0')};
         })},
        {{kUrl, "https://127.0.0.1/b.bin"}, Expected([](Options& o) { o.urls.push_back("https://127.0.0.1/b.bin"); })},
        {{kUrl, "a", "b"}, Expected([](Options& o) {
             // With two arguments a plain second word is the target file, as in the "out.bin"
             // case, and a second URL is another download. With three, each one is a URL, even "a"
             // and "b", which have no scheme.
             o.urls = {kUrl, "a", "b"};
         })},
        {{"-i", "list.txt"},
            [] {
                // An input file stands in for the URL, so parsing succeeds with an empty URL list.
                Options o;
                o.inputFile = "list.txt";
                return o;
            }()},
        {{"-i", "-", "-o", "/dev/null", kUrl}, Expected([](Options& o) {
             // Where there can be several downloads, --output is accepted only for "-" and
             // "/dev/null", since one named file cannot hold them all.
             o.inputFile = "-";
             o.output = "/dev/null";
         })},
        {{"--user-agent=", kUrl}, Expected([](Options& o) { o.userAgent = ""; })},
        {{"--ignore-unknown-ca", "--ignore-wrong-usage", "--ignore-cn-invalid", "--ignore-date-invalid", kUrl},
            Expected([](Options& o) {
                o.ignoreUnknownCa = o.ignoreWrongUsage = o.ignoreCnInvalid = o.ignoreDateInvalid = true;
            })},
        {{"--client-cert", "c.pem", "--client-key", "k.pem", "--cacert", "ca.pem", "--overwrite", kUrl},
            Expected([](Options& o) {
                o.clientCert = "c.pem";
                o.clientKey = "k.pem";
                o.caCert = "ca.pem";
                o.overwrite = true;
            })},
        {{"-o", "-", kUrl}, Expected([](Options& o) { o.output = "-"; })},
        {{"-o", "-q", kUrl}, Expected([](Options& o) { o.output = "-q"; })},
        {{"--", "-C", "out"},
            [] {
                // Nothing after "--" is read as an option, so "-C" becomes the URL and "out" the
                // target file.
                Options o;
                o.urls = {"-C"};
                o.output = "out";
                return o;
            }()},
        {{"--help"},
            [] {
                // Help and version succeed without a URL, where an empty command line is refused
                // with "no URL given".
                Options o;
                o.action = cli::Action::Help;
                return o;
            }()},
        {{"--version"},
            [] {
                Options o;
                o.action = cli::Action::Version;
                return o;
            }()},
    };
    for (const Case& c : cases) {
        const cli::ParseResult result = Parse(c.args);
        // Stops at the first refused case, because the next line dereferences the options. A mere
        // difference in settings lets the remaining cases run.
        ASSERT_TRUE(result.options.has_value()) << Joined(c.args) << result.error;
        EXPECT_TRUE(*result.options == c.expected) << Joined(c.args);
    }
}

TEST(CommandLine, RefusesUnusableCommandLinesWithAReason) {
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    // Long names must be written in full: "--out" is not taken for "--output". In a bundle only
    // the letter that failed is named, so "-qY" reports '-Y'. Ranges are tried just past their
    // ends, such as 0 and 65 for --parallel, 0 and 17 for --split, and 1023 bytes for a minimum of
    // 1K. 18446744073709551616 is 2^64 and overflows the offset, and "1e-400" is too small for a
    // double. Control characters are reported ahead of the method check: "GET\r\n" gets that
    // reason, while "GE T" is called no request method.
    const Case cases[] = {
        {{}, "no URL given"},
        {{"-q"}, "no URL given"},
        {{"--bogus", kUrl}, "unknown option '--bogus'"},
        {{"--bogus=1", kUrl}, "unknown option '--bogus'"},
        {{"--out", "x", kUrl}, "unknown option '--out'"},
        {{"--prox=p:1", kUrl}, "unknown option '--prox'"},
        {{"-qY", kUrl}, "unknown option '-Y'"},
        {{kUrl, "--output"}, "option '--output' needs a value"},
        {{"-Y", kUrl}, "unknown option '-Y'"},
        {{"-Z", "0", kUrl}, "'0' is not a number of downloads from 1 to 64"},
        {{"--parallel=65", kUrl}, "'65' is not a number of downloads from 1 to 64"},
        {{"--split", "0", kUrl}, "'0' is not a number of connections from 1 to 16"},
        {{"--split", "17", kUrl}, "'17' is not a number of connections from 1 to 16"},
        {{"--min-split-size", "1023", kUrl}, "'1023' is not a size from 1K to 1G"},
        {{"--min-split-size", "2G", kUrl}, "'2G' is not a size from 1K to 1G"},
        {{"--min-split-size", "1MB", kUrl}, "'1MB' is not a size from 1K to 1G"},
        {{"--min-split-size", "K", kUrl}, "'K' is not a size from 1K to 1G"},
        {{"-Z", "2", "-o", "-", kUrl, "http://h/b"}, "--parallel cannot share standard output"},
        {{kUrl, "-o"}, "option '-o' needs a value"},
        {{kUrl, "--referrer"}, "option '--referrer' needs a value"},
        {{"--quiet=yes", kUrl}, "option '--quiet' takes no value"},
        {{"--no-preauth=1", kUrl}, "option '--no-preauth' takes no value"},
        {{"--no-quiet", kUrl}, "unknown option '--no-quiet'"},
        {{"--no-user", "alice", kUrl}, "unknown option '--no-user'"},
        {{"--no-pre", kUrl}, "unknown option '--no-pre'"},
        {{kUrl, "a", "-o", "b"}, "given both as FILE and with --output"},
        {{kUrl, "http://h/b", "-o", "b"}, "--output takes only - or /dev/null"},
        {{"-i", "list", "-o", "b"}, "--output takes only - or /dev/null"},
        {{"-i", "list", "-C", "5"}, "--resume-from is for one URL"},
        {{kUrl, "http://h/b", "--checksum", "md5=" + std::string(32, '0')}, "--checksum is for one URL"},
        {{"-o", "-", "-c", kUrl}, "standard output cannot be resumed"},
        {{"-i", ""}, "the input file name is empty"},
        {{"-o", "", kUrl}, "the target file name is empty"},
        {{kUrl, ""}, "the target file name is empty"},
        {{"-C", "-5", kUrl}, "not a byte offset"},
        {{"-C", "1k", kUrl}, "not a byte offset"},
        {{"-C", "18446744073709551616", kUrl}, "not a byte offset"},
        {{"--limit-rate", "-1", kUrl}, "not a rate"},
        {{"--limit-rate", "200000001", kUrl}, "not a rate"},
        {{"--limit-rate", "nan", kUrl}, "not a rate"},
        {{"--limit-rate", "inf", kUrl}, "not a rate"},
        {{"--limit-rate", "", kUrl}, "not a rate"},
        {{"--limit-rate", "0x10", kUrl}, "not a rate"},
        {{"--limit-rate", "1e", kUrl}, "not a rate"},
        {{"--limit-rate", "1e-400", kUrl}, "not a rate"},
        {{"--limit-rate", "10 ", kUrl}, "not a rate"},
        {{"--buffer-size", "0", kUrl}, "not a buffer size"},
        {{"--buffer-size", "67108865", kUrl}, "not a buffer size"},
        {{"-u", ":pw", kUrl}, "the user name of '--user' is empty"},
        {{"--proxy-user", "", kUrl}, "the user name of '--proxy-user' is empty"},
        {{"--auth", "kerberos", kUrl}, "unknown scheme 'kerberos'"},
        {{"--referrer", "http://r/\r\nX-Injected: 1", kUrl}, "'--referrer' has a control character"},
        {{"--user-agent", "a\nb", kUrl}, "'--user-agent' has a control character"},
        {{"--user-agent", "a\tb", kUrl}, "'--user-agent' has a control character"},
        {{"--accept", "text/\x7f", kUrl}, "'--accept' has a control character"},
        {{"-X", "GET\r\n", kUrl}, "'--request' has a control character"},
        {{"-X", "G\x1b[2JET", kUrl}, "'--request' has a control character"},
        {{"-X", "GE T", kUrl}, "'GE T' is not a request method"},
        {{"--request=GET/1", kUrl}, "'GET/1' is not a request method"},
        {{"-X", "\"GET\"", kUrl}, "'\"GET\"' is not a request method"},
        {{"-X", "GET\xC3\xA9", kUrl}, "is not a request method"},
        {{"-X", "", kUrl}, "'' is not a request method"},
        {{"--http-version", "HTTP/3", kUrl}, "unknown HTTP version 'HTTP/3'"},
        {{"--http-version", "http/1.1", kUrl}, "unknown HTTP version"},
        {{"--retry", "-1", kUrl}, "not a retry count"},
        {{"--retry", "1001", kUrl}, "not a retry count"},
        {{"--retry-delay", "x", kUrl}, "not a delay"},
        {{"--max-time", "0", kUrl}, "not a number of seconds above 0"},
        {{"--checksum", "sha256=abc", kUrl}, "is not ALGO=HEX"},
        {{"--checksum", "crc32=" + std::string(8, '0'), kUrl}, "is not ALGO=HEX"},
        {{"--checksum", "sha1=" + std::string(39, '0') + "g", kUrl}, "is not ALGO=HEX"},
        {{"--checksum", std::string(64, '0'), kUrl}, "is not ALGO=HEX"},
        {{"--proxy", "", kUrl}, "the proxy name is empty"},
        {{"-C", "5", "-c", kUrl}, "--resume-from and --continue exclude each other"},
        {{"--proxy", "p:1", "--direct", kUrl}, "--proxy and --direct exclude each other"},
        {{"--client-key", "k.pem", kUrl}, "--client-key needs --client-cert"},
    };
    for (const Case& c : cases) {
        const cli::ParseResult result = Parse(c.args);
        EXPECT_FALSE(result.options.has_value()) << Joined(c.args);
        // Searched for as a fragment, so the full message may say more around it, such as the
        // value that was refused.
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << Joined(c.args) << "gave: " << result.error;
    }
}

// Blanking writes a space over each password character and leaves the argument's length as it was:
// "secret" becomes six spaces and "pw2" three.
TEST(CommandLine, BlanksOnlyThePasswordsInTheArgumentList) {
    // Covers the separate, "=" and attached forms of the user options, plus passwords inside URLs.
    // "dave" and "frank" have no password to blank.
    std::vector<std::string> storage = {"corvan", "-u", "alice:secret", "--proxy-user=bob:pw2", "-ucarol:x", "--user",
        "dave", "--referrer", "http://u:v@r", kUrl, "http://erin:p%40ss@h:81/a@b", "https://frank@h/"};
    // The pointers lead into the strings of storage, so the blanking changes those in place.
    // Growing storage after this loop could move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    cli::BlankCommandLinePasswords(static_cast<int>(argv.size()), argv.data());

    // The value of --referrer stays whole although it looks like a URL with a password; only URL
    // arguments and the user options are blanked. In the URL for erin the six characters of
    // "p%40ss" go, and the later "@" in the path "a@b" is not taken for the end of the password.
    const std::vector<std::string> expected = {"corvan", "-u",
        "alice:      ", "--proxy-user=bob:   ", "-ucarol: ", "--user", "dave", "--referrer", "http://u:v@r", kUrl,
        "http://erin:      @h:81/a@b", "https://frank@h/"};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(std::string(argv[i]), expected[i]) << i;
}

}  // namespace
