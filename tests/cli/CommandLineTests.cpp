#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using cli::Options;

constexpr const char* kUrl = "http://127.0.0.1/files/a.bin";

std::string Joined(const std::vector<std::string_view>& args) {
    std::string text;
    for (std::string_view arg : args) text += "[" + std::string(arg) + "] ";
    return text;
}

Options Expected(const std::function<void(Options&)>& change) {
    Options options;
    options.url = kUrl;
    change(options);
    return options;
}

TEST(CommandLine, ReadsEveryOptionIntoItsSetting) {
    struct Case {
        std::vector<std::string_view> args;
        Options expected;
    };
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
        {{"--buffer-size", "4096", kUrl}, Expected([](Options& o) { o.bufferSize = 4096; })},
        {{"-u", "alice:se:cret", kUrl}, Expected([](Options& o) { o.server = {"alice", "se:cret"}; })},
        {{"-u", "alice", kUrl}, Expected([](Options& o) { o.server = {"alice", std::nullopt}; })},
        {{"--user=alice:", kUrl}, Expected([](Options& o) { o.server = {"alice", ""}; })},
        {{"--proxy-user", "bob:pw", kUrl}, Expected([](Options& o) { o.proxy = {"bob", "pw"}; })},
        {{"--proxy", "127.0.0.1:3128", kUrl}, Expected([](Options& o) { o.proxyServer = "127.0.0.1:3128"; })},
        {{"--direct", kUrl}, Expected([](Options& o) { o.direct = true; })},
        {{"--auth", "Digest", "--proxy-auth", "NTLM", kUrl}, Expected([](Options& o) {
             o.serverScheme = WINHTTP_AUTH_SCHEME_DIGEST;
             o.proxyScheme = WINHTTP_AUTH_SCHEME_NTLM;
         })},
        {{"--auth=negotiate", "--proxy-auth=passport", kUrl}, Expected([](Options& o) {
             o.serverScheme = WINHTTP_AUTH_SCHEME_NEGOTIATE;
             o.proxyScheme = WINHTTP_AUTH_SCHEME_PASSPORT;
         })},
        {{"--no-preauth", "--no-proxy-preauth", "--no-redirect", kUrl}, Expected([](Options& o) {
             o.serverPreauth = o.proxyPreauth = false;
             o.noRedirect = true;
         })},
        {{"--referrer", "http://r/", "--accept", "text/plain, image/*", "--user-agent", "agent 1", kUrl},
         Expected([](Options& o) {
             o.referrer = "http://r/";
             o.acceptTypes = "text/plain, image/*";
             o.userAgent = "agent 1";
         })},
        {{"-X", "HEAD", "--http-version", "HTTP/1.0", kUrl}, Expected([](Options& o) {
             o.verb = "HEAD";
             o.httpVersion = "HTTP/1.0";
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
        {{"--", "-C", "out"}, [] {
             Options o;
             o.url = "-C";
             o.output = "out";
             return o;
         }()},
        {{"--help"}, [] {
             Options o;
             o.action = cli::Action::Help;
             return o;
         }()},
        {{"--version"}, [] {
             Options o;
             o.action = cli::Action::Version;
             return o;
         }()},
    };
    for (const Case& c : cases) {
        const cli::ParseResult result = cli::ParseCommandLine(c.args);
        ASSERT_TRUE(result.options.has_value()) << Joined(c.args) << result.error;
        EXPECT_TRUE(*result.options == c.expected) << Joined(c.args);
    }
}

TEST(CommandLine, RefusesUnusableCommandLinesWithAReason) {
    struct Case {
        std::vector<std::string_view> args;
        std::string reason;
    };
    const Case cases[] = {
        {{}, "no URL given"},
        {{"-q"}, "no URL given"},
        {{"--bogus", kUrl}, "unknown option '--bogus'"},
        {{"--bogus=1", kUrl}, "unknown option '--bogus'"},
        {{"--out", "x", kUrl}, "unknown option '--out'"},
        {{"--prox=p:1", kUrl}, "unknown option '--prox'"},
        {{"-qZ", kUrl}, "unknown option '-Z'"},
        {{kUrl, "--output"}, "option '--output' needs a value"},
        {{"-Z", kUrl}, "unknown option '-Z'"},
        {{kUrl, "-o"}, "option '-o' needs a value"},
        {{kUrl, "--referrer"}, "option '--referrer' needs a value"},
        {{"--quiet=yes", kUrl}, "option '--quiet' takes no value"},
        {{kUrl, "a", "b"}, "too many arguments"},
        {{kUrl, "a", "-o", "b"}, "given both as FILE and with --output"},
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
        {{"--buffer-size", "0", kUrl}, "not a buffer size"},
        {{"--buffer-size", "67108865", kUrl}, "not a buffer size"},
        {{"-u", ":pw", kUrl}, "the user name of '--user' is empty"},
        {{"--proxy-user", "", kUrl}, "the user name of '--proxy-user' is empty"},
        {{"--auth", "kerberos", kUrl}, "unknown scheme 'kerberos'"},
        {{"--referrer", "http://r/\r\nX-Injected: 1", kUrl}, "'--referrer' has a line break"},
        {{"--user-agent", "a\nb", kUrl}, "'--user-agent' has a line break"},
        {{"-X", "GET\r\n", kUrl}, "'--request' has a line break"},
        {{"--proxy", "", kUrl}, "the proxy name is empty"},
        {{"-C", "5", "-c", kUrl}, "--resume-from and --continue exclude each other"},
        {{"--proxy", "p:1", "--direct", kUrl}, "--proxy and --direct exclude each other"},
        {{"--client-key", "k.pem", kUrl}, "--client-key needs --client-cert"},
    };
    for (const Case& c : cases) {
        const cli::ParseResult result = cli::ParseCommandLine(c.args);
        EXPECT_FALSE(result.options.has_value()) << Joined(c.args);
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << Joined(c.args) << "gave: " << result.error;
    }
}

TEST(CommandLine, BlanksOnlyThePasswordsInTheArgumentList) {
    std::vector<std::string> storage = {"corvan",       "-u",     "alice:secret", "--proxy-user=bob:pw2",
                                        "-ucarol:x",    "--user", "dave",         "--referrer",
                                        "http://u:v@r", kUrl};
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    cli::BlankCommandLinePasswords(static_cast<int>(argv.size()), argv.data());

    const std::vector<std::string> expected = {"corvan",       "-u",     "alice:      ", "--proxy-user=bob:   ",
                                               "-ucarol: ",    "--user", "dave",         "--referrer",
                                               "http://u:v@r", kUrl};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(std::string(argv[i]), expected[i]) << i;
}

}  // namespace
