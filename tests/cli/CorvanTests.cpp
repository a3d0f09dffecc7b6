// corvan end to end: the built program against real servers on loopback.
#include "CorvanChild.h"
#include "WholeFiles.h"
#include "peers/FaultServer.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/Pki.h"
#include "peers/Process.h"
#include "peers/TempDir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using clitest::CorvanChild;
using clitest::Environment;
using clitest::Outcome;
using clitest::RunCorvan;
using clitest::Stdio;

// Runs the built corvan program as a child process and checks its exit status, its output, the
// file it leaves and, where that matters, the request the server saw. The Corvan tests share one
// nginx for the whole suite, while CorvanCredentials scripts a server of its own for each test;
// both give each test a new temporary directory. RunCorvan serves runs that need no interaction,
// and CorvanChild those where the test must wait for text, type an answer or send a signal. Many
// tests walk a table of cases in one directory, so each round first puts the target into a known
// state.
constexpr std::uint64_t kFileSize = 100000;
// The terminal test spells this size out as 4.00 MB, so a change here must be made there too. The
// interruption tests also need a slow transfer of this file to be still running when their signal
// arrives.
constexpr std::uint64_t kBigSize = 4 * 1024 * 1024;  // a minute at the slow locations' rate
const std::string kRedirected = "redirected\n";

// Encodes three bytes at a time into four digits, enough for the Basic headers the scripted server
// compares. A lone "a" gives the chunk 0x610000, whose top two digits are 24 and 16, so the result
// is "YQ=="; empty text gives an empty string.
std::string Base64(std::string_view text) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, text.size() - i);
        std::uint32_t chunk = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            // The cast keeps a byte above 0x7F from being sign-extended over the rest of the
            // chunk. Places past the end of the text are filled with zero bits, so the digit
            // shifts below are the same for a short group.
            chunk = (chunk << 8) | (j < n ? static_cast<unsigned char>(text[i + j]) : 0U);
        }
        for (std::size_t j = 0; j < 4; ++j) {
            // n bytes need n + 1 digits and the rest is padding: one byte gives two digits and two
            // '=', three bytes give four digits and none.
            out += j <= n ? kDigits[(chunk >> (18 - 6 * j)) & 0x3F] : '=';
        }
    }
    return out;
}

// Counts matches that don't overlap, since each search resumes behind the last match. The part
// must not be empty, or the search would never advance.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Fixture for the tests that download from nginx. Starting the server once per suite saves time,
// but its access log then carries over from test to test, so a test may rely only on the newest
// entry or on a difference in the count.
class Corvan : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        nginx = std::make_unique<peers::Nginx>();
        // A server that failed to start is only left as it is here; SetUp then fails each test
        // with the server's own error text.
        if (!nginx->Ok()) return;
        // A file given by size is served as the bytes PatternBytes(0, size) yields, which is what
        // the tests compare downloads with. A file given by text, like redirected.bin, holds just
        // that text.
        nginx->PutFile("a.bin", kFileSize);
        nginx->PutFile("big.bin", kBigSize);
        nginx->PutFile("redirected.bin", kRedirected);
    }
    // Ends the server with the suite instead of leaving it to the destruction of static objects at
    // program exit.
    static void TearDownTestSuite() { nginx.reset(); }

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can use nginx
        // and dir without checking them again.
        ASSERT_TRUE(nginx->Ok()) << nginx->Error();
        ASSERT_TRUE(dir.Ok()) << dir.Error();
    }

    // The last request nginx logged for uri.
    static std::optional<peers::AccessEntry> LastAccess(const std::string& uri) {
        std::optional<peers::AccessEntry> last;
        for (const peers::AccessEntry& entry : nginx->Accesses()) {
            // No early exit: later entries replace earlier ones, and many tests ask for the same
            // uri, so the newest is the one that belongs to the run just finished.
            if (entry.uri == uri) last = entry;
        }
        return last;
    }

    // Only builds the path; whether a file is there is up to each test.
    std::string Target() const { return dir.File("out.bin"); }

    static std::unique_ptr<peers::Nginx> nginx;
    // GoogleTest builds a new fixture object for each test, so files never pass from one test to
    // the next, only between the cases within one.
    peers::TempDir dir;
};

std::unique_ptr<peers::Nginx> Corvan::nginx;

TEST_F(Corvan, OptionsReachTheServer) {
    // The defaults describe the request corvan makes without options, so a case names just the
    // fields its options change, and the others are checked to have stayed as they were.
    struct Expected {
        std::string method = "GET";
        std::string protocol = "HTTP/1.1";
        std::string range;
        std::string userAgent = "corvan";
        std::string referer;
        std::string accept = "*/*";
        bool authorization = false;
        std::string host;  // compared when not empty
    };
    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::string url;
        Environment env;
        // None means the run starts without a target. The resume cases put a true prefix of the
        // file here, so that the appended rest gives the whole.
        std::optional<std::string> before;  // the target's content before the run
        int exitCode;
        Expected request;
        std::optional<std::string> after;  // none: no target afterwards
        // Left out by most cases; an empty string is found in any text, so the check then passes
        // by itself.
        std::string err = {};              // a part of standard error
    };
    // Starts from the default request and applies one change, which keeps the table rows down to
    // what differs.
    const auto request = [](const std::function<void(Expected&)>& change) {
        Expected expected;
        change(expected);
        return expected;
    };
    const std::string file = peers::PatternBytes(0, kFileSize);
    const std::string url = nginx->HttpUrl("/files/a.bin");
    // The .invalid domain is reserved and never resolves, so a download from this URL can only
    // succeed if the proxy is really used.
    const std::string viaProxy = "http://corvan-proxy.invalid/files/a.bin";
    const std::string nginxAddress = "127.0.0.1:" + std::to_string(nginx->HttpPort());
    // A port picked to have no listener. The --direct case names it in http_proxy, and the
    // download succeeds only if that variable is ignored.
    const std::string deadProxy = "http://127.0.0.1:" + std::to_string(peers::FreePort());
    // For a resume, the request must ask for the rest only and the target must end up whole: with
    // 1000 bytes there, the range is "bytes=1000-" and the result is all 100000 bytes. In the
    // redirect cases the logged request checked is the one for /redirect/1 itself, not for the
    // place it leads to.
    const Case cases[] = {
        {"defaults", {}, url, {}, {}, 0, {}, file},
        {"headers",
            {"--referrer", "http://ref.example/page", "--accept", "text/plain, application/json", "--user-agent",
                "tester/2"},
            url, {}, {}, 0, request([](Expected& e) {
                e.userAgent = "tester/2";
                e.referer = "http://ref.example/page";
                e.accept = "text/plain, application/json";
            }),
            file},
        {"resume from", {"-C", "1000"}, url, {}, peers::PatternBytes(0, 1000), 0,
            request([](Expected& e) { e.range = "bytes=1000-"; }), file},
        {"continue", {"-c"}, url, {}, peers::PatternBytes(0, 4000), 0,
            request([](Expected& e) { e.range = "bytes=4000-"; }), file},
        {"continue without a target", {"--continue"}, url, {}, {}, 0, {}, file},
        {"overwrite", {"--overwrite"}, url, {}, std::string("old"), 0, {}, file},
        {"verb", {"-X", "DELETE"}, url, {}, {}, 1, request([](Expected& e) { e.method = "DELETE"; }), std::nullopt,
            "Response Code:405"},
        {"http version", {"--http-version", "HTTP/1.0"}, url, {}, {}, 0,
            request([](Expected& e) { e.protocol = "HTTP/1.0"; }), file},
        {"credentials sent up front", {"-u", "alice:pw"}, url, {}, {}, 0,
            request([](Expected& e) { e.authorization = true; }), file},
        {"no pre-authentication", {"-u", "alice:pw", "--no-preauth"}, url, {}, {}, 0, {}, file},
        {"digest waits for a challenge", {"-u", "alice:pw", "--auth", "digest"}, url, {}, {}, 0, {}, file},
        {"redirect followed", {}, nginx->HttpUrl("/redirect/1"), {}, {}, 0, {}, kRedirected},
        {"no redirect", {"--no-redirect"}, nginx->HttpUrl("/redirect/1"), {}, {}, 1, {}, std::nullopt,
            "Response Code:302"},
        {"named proxy", {"--proxy", nginxAddress}, viaProxy, {}, {}, 0,
            request([](Expected& e) { e.host = "corvan-proxy.invalid"; }), file},
        {"environment proxy", {}, viaProxy, {{"http_proxy", "http://" + nginxAddress}}, {}, 0,
            request([](Expected& e) { e.host = "corvan-proxy.invalid"; }), file},
        {"direct", {"--direct"}, url, {{"http_proxy", deadProxy}}, {}, 0, {}, file},
        {"speed limit and buffer", {"--limit-rate", "100000", "--buffer-size", "1000"}, url, {}, {}, 0, {}, file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left; removing a file that isn't there is no error.
        std::filesystem::remove(Target());
        if (c.before) WriteWholeFile(Target(), *c.before);
        std::vector<std::string> args = c.options;
        args.push_back(c.url);
        args.push_back(Target());
        const Outcome outcome = RunCorvan(args, dir.Path(), c.env);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
        EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");

        const std::string uri = c.url.substr(c.url.find("/", c.url.find("//") + 2));
        const std::optional<peers::AccessEntry> entry = LastAccess(uri);
        // Fatal, because the checks below read the entry; it ends the whole test and not just this
        // case.
        ASSERT_TRUE(entry.has_value()) << uri;
        EXPECT_EQ(entry->method, c.request.method);
        EXPECT_EQ(entry->protocol, c.request.protocol);
        EXPECT_EQ(entry->range, c.request.range);
        EXPECT_EQ(entry->userAgent, c.request.userAgent);
        EXPECT_EQ(entry->referer, c.request.referer);
        EXPECT_EQ(entry->accept, c.request.accept);
        EXPECT_EQ(entry->authorization, c.request.authorization);
        // Only the proxied cases set a host: it shows that the proxy was asked for the original
        // name and not for its own address.
        if (!c.request.host.empty()) {
            EXPECT_EQ(entry->host, c.request.host);
        }

        const std::optional<std::string> after = ReadFileIfThere(Target());
        // Presence is compared first, so a missing or an unexpected target fails here, and the
        // contents are compared only when both sides have one.
        EXPECT_EQ(after.has_value(), c.after.has_value());
        if (after && c.after) {
            // Compared as a plain truth value, so that a failure prints the size and not 100000
            // bytes of content. Other tests do the same with large files.
            EXPECT_TRUE(*after == *c.after) << "wrong content of " << after->size() << " bytes";
        }
    }
}

// Mostly pairs of runs: a faulty server is refused even with the test CA given, and accepted once
// the one matching option is added. That shows both that the check is on by default and that the
// option reaches it.
TEST_F(Corvan, CertificateOptionsReachTheEngine) {
    const peers::Pki& pki = peers::SharedPki();
    ASSERT_TRUE(pki.Ok()) << pki.Error();
    struct Case {
        peers::Tls server;
        std::vector<std::string> options;
        Environment env;
        int exitCode;
    };
    const std::vector<std::string> trusted = {"--cacert", pki.caCert};
    // Puts the --cacert pair in front of the extra options, so the CA is known and the fault under
    // test is the only thing left to object to.
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), trusted.begin(), trusted.end());
        return more;
    };
    // The first row is the control: a good certificate is refused when nothing names the test CA,
    // so the successes in the next rows come from --cacert, SSL_CERT_FILE or the ignore option.
    // The last rows give the client certificate in one PEM file, as certificate and key apart, and
    // as PKCS #12 with its password in the environment.
    const Case cases[] = {
        {peers::Tls::Good, {}, {}, 1},
        {peers::Tls::Good, trusted, {}, 0},
        {peers::Tls::Good, {}, {{"SSL_CERT_FILE", pki.caCert}}, 0},
        {peers::Tls::Good, {"--ignore-unknown-ca"}, {}, 0},
        {peers::Tls::UnknownCa, trusted, {}, 1},
        {peers::Tls::UnknownCa, with({"--ignore-unknown-ca"}), {}, 0},
        {peers::Tls::Expired, trusted, {}, 1},
        {peers::Tls::Expired, with({"--ignore-date-invalid"}), {}, 0},
        {peers::Tls::WrongHost, trusted, {}, 1},
        {peers::Tls::WrongHost, with({"--ignore-cn-invalid"}), {}, 0},
        {peers::Tls::WrongUsage, trusted, {}, 1},
        {peers::Tls::WrongUsage, with({"--ignore-wrong-usage"}), {}, 0},
        {peers::Tls::ClientCertRequired, trusted, {}, 1},
        {peers::Tls::ClientCertRequired, with({"--client-cert", pki.clientPem}), {}, 0},
        {peers::Tls::ClientCertRequired, with({"--client-cert", pki.clientCert, "--client-key", pki.clientKey}), {}, 0},
        {peers::Tls::ClientCertRequired, with({"--client-cert", pki.clientP12}),
            {{"CORVAN_CERT_PASSWORD", pki.clientP12Password}}, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        // The cases have no names, so a failure is traced by its position in the table, counted
        // from 0.
        SCOPED_TRACE(index++);
        std::filesystem::remove(Target());
        std::vector<std::string> args = c.options;
        args.push_back(nginx->HttpsUrl(c.server, "/files/a.bin"));
        args.push_back(Target());
        const Outcome outcome = RunCorvan(args, dir.Path(), c.env);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
        if (c.exitCode == 0) {
            EXPECT_TRUE(ReadFileIfThere(Target()) == peers::PatternBytes(0, kFileSize));
        } else {
            // Exactly one message: a failed handshake must be reported, and not twice.
            EXPECT_EQ(Count(outcome.err, "corvan: "), 1U) << outcome.err;
            // The target must not be created by a connection that failed before any content came.
            EXPECT_FALSE(std::filesystem::exists(Target()));
        }
    }
}

TEST_F(Corvan, OffATerminalShowsStatusTextsAndASummaryOnly) {
    const Outcome outcome = RunCorvan({nginx->HttpUrl("/files/a.bin")}, dir.Path());
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("Connecting to 127.0.0.1"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("Connected to 127.0.0.1"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("Getting file information\nRetrieving the file\n"), std::string::npos) << outcome.err;
    // 100000 bytes divided by 1024 is 97.66, shown as 97.7 KB. The name is the one taken from the
    // URL, since no FILE was given.
    EXPECT_NE(outcome.err.find("\nDownloaded 'a.bin': 97.7 KB in "), std::string::npos) << outcome.err;
    // A carriage return would mean that the progress line is being redrawn into a pipe or a log.
    EXPECT_EQ(outcome.err.find('\r'), std::string::npos) << outcome.err;
    // Without FILE the target is the name the URL ends in, in the working directory.
    EXPECT_TRUE(ReadFileIfThere(dir.File("a.bin")) == peers::PatternBytes(0, kFileSize));

    // Names a target because the first run has left a.bin in the directory, where a second
    // download would find it.
    const Outcome quiet = RunCorvan({"-q", nginx->HttpUrl("/files/a.bin"), Target()}, dir.Path());
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    // Joined, so one check covers both streams.
    EXPECT_EQ(quiet.out + quiet.err, "");
    EXPECT_TRUE(ReadFileIfThere(Target()) == peers::PatternBytes(0, kFileSize));
}

// TOLVARN_TRACE shows each move of a request, in order, and nothing without it.
TEST_F(Corvan, TheTraceShowsEveryMoveOfARequest) {
    // The -q option silences the usual status texts, which shows that the trace doesn't depend on
    // them.
    const Outcome traced =
        RunCorvan({"-q", nginx->HttpUrl("/files/a.bin"), Target()}, dir.Path(), {{"TOLVARN_TRACE", "1"}});
    EXPECT_EQ(traced.exitCode, 0) << traced.err;
    // Each search starts where the last move was found, so the moves must appear in this order,
    // with other lines allowed in between. After a miss the position is npos and the remaining
    // moves fail as well, so the first failure is the one to read.
    std::size_t at = 0;
    for (const char* move : {"Idle/Fresh --Started--> Sending/Fresh", "--ResolverStarted--> Sending/Resolving",
             "--SocketOpened--> Sending/Connecting", "--RequestIssued--> Sending/Sending",
             "--RequestSent--> AwaitingResponse/RequestOut", "--LegEnded--> AwaitingResponse/Fresh",
             "--Answered--> ResponseIn/Fresh"}) {
        at = traced.err.find(move, at);
        EXPECT_NE(at, std::string::npos) << move << "\n" << traced.err;
    }
    // Needs --overwrite because the traced run has already written the target.
    const Outcome plain = RunCorvan({"-q", "--overwrite", nginx->HttpUrl("/files/a.bin"), Target()}, dir.Path());
    EXPECT_EQ(plain.err, "");
}

TEST_F(Corvan, OnATerminalRedrawsOneProgressLine) {
    CorvanChild child(Stdio::Terminal, {nginx->HttpUrl("/files/big.bin")}, dir.Path());
    // On a terminal the test reads status texts and progress alike from out, as the child has a
    // single screen to write to.
    const Outcome outcome = child.Finish();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
    // One redraw is a carriage return, the percentage padded to three places, and a bar 20
    // characters wide made of '#' and spaces.
    const std::regex redraw(R"(\r[ 0-9]{3}% \[[# ]{20}\] )");
    const auto draws =
        std::distance(std::sregex_iterator(outcome.out.begin(), outcome.out.end(), redraw), std::sregex_iterator());
    // The first draw alone wouldn't show that the line is updated; it takes a second one.
    EXPECT_GE(draws, 2) << outcome.out;
    EXPECT_NE(outcome.out.find("\r100% [####################] 4.00 MB of 4.00 MB copied"), std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("Retrieving the file"), std::string::npos);
    EXPECT_NE(outcome.out.find("Downloaded 'big.bin': 4.00 MB in "), std::string::npos) << outcome.out;
    EXPECT_TRUE(ReadFileIfThere(dir.File("big.bin")) == peers::PatternBytes(0, kBigSize));
}

TEST_F(Corvan, ExitStatusTellsHowTheDownloadEnded) {
    // Nobody is expected to listen here, so the connection is refused at once.
    const int refusingPort = peers::FreePort();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;  // a part of standard error
    };
    // Status 0 is a finished download, 1 a failed one and 2 a command line that was refused. The
    // refused connection is run with --retry 0, so that the first failure is the final one.
    const Case cases[] = {
        {{nginx->HttpUrl("/files/a.bin"), Target()}, 0, "\nDownloaded '" + Target() + "': 97.7 KB in "},
        {{nginx->HttpUrl("/files/missing.bin"), Target()}, 1,
            "\ncorvan: Failed to receive a valid HTTP response from the server, Response Code:404\n"},
        {{"--retry", "0", "http://127.0.0.1:" + std::to_string(refusingPort) + "/a.bin", Target()}, 1,
            "\ncorvan: An error occurred connecting to the server, Error:"},
        {{nginx->HttpUrl("/files/a.bin"), "-C", "x"}, 2, "corvan: 'x' is not a byte offset\n"},
        // A scheme of its own is never read as a host named after it.
        {{"ftp://127.0.0.1/a.bin", Target()}, 1,
            "corvan: An error occurred while attempting to download the file, Error:The URL does not use a supported "
            "scheme"},
    };
    for (const Case& c : cases) {
        // Labels the case with its first argument, so each case must have at least one.
        SCOPED_TRACE(c.args.front());
        std::filesystem::remove(Target());
        const Outcome outcome = RunCorvan(c.args, dir.Path());
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
        EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        // Ties the two together: a target exists after a success and after nothing else in this
        // table.
        EXPECT_EQ(std::filesystem::exists(Target()), c.exitCode == 0);
    }

    const Outcome help = RunCorvan({"--help"}, dir.Path());
    EXPECT_EQ(help.exitCode, 0);
    // Searching backwards from position 0 can match only at 0, so this tests that the text starts
    // with the usage line.
    EXPECT_EQ(help.out.rfind("Usage: corvan [OPTIONS] URL [FILE]\n", 0), 0U) << help.out;
    const Outcome version = RunCorvan({"--version"}, dir.Path());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "corvan " TOLVARN_VERSION "\n");
}

// Each case must end with status 2, a message starting with the program's name, and no request in
// the nginx log.
TEST_F(Corvan, UsageErrorsAreRefusedBeforeAnyRequest) {
    const std::string url = nginx->HttpUrl("/files/a.bin");
    const std::string existing = dir.File("existing.bin");
    WriteWholeFile(existing, "keep me");
    const std::string fifo = dir.File("fifo");
    // A FIFO exists but is not a regular file; the case using it expects a refusal by name instead
    // of a write into the pipe.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // "%2e%2e" decodes to ".." and "a%2fb.bin" to a name with a slash, and neither may become a
    // file name. In "a\x01b" the hex escape takes in the b as well, so the value is an a followed
    // by the single byte 0x1B.
    const Case cases[] = {
        {{}, "corvan: no URL given\nTry 'corvan --help' for more information.\n"},
        {{"--bogus", url}, "corvan: unknown option '--bogus'\n"},
        {{"--limit-rate", "fast", url}, "corvan: 'fast' is not a rate"},
        {{url, "http://127.0.0.1/b.bin", "-o", Target()}, "--output takes only - or /dev/null\n"},
        {{"--user-agent", "a\x01b", url}, "corvan: the value of '--user-agent' has a control character\n"},
        {{"--http-version", "HTTP/1.2", url}, "corvan: unknown HTTP version 'HTTP/1.2'"},
        {{nginx->HttpUrl("/files/%2e%2e")}, "corvan: the URL names no file; give FILE or --output\n"},
        {{nginx->HttpUrl("/files/a%2fb.bin?x=1")}, "corvan: the URL names no file"},
        {{"-i", dir.File("missing-list.txt")}, "corvan: cannot read '"},
        {{"-i", "-"}, "corvan: no URL given\n"},
        {{nginx->HttpUrl("/")}, "corvan: the URL names no file; give FILE or --output\n"},
        {{nginx->HttpUrl("/files/")}, "corvan: the URL names no file"},
        {{url, "-o", "."}, "corvan: '.' names no file\n"},
        {{url, dir.Path()}, "is a directory"},
        {{url, existing}, "exists; --overwrite replaces it"},
        {{url, fifo}, "corvan: '" + fifo + "' is a FIFO, not a file\n"},
        {{"-C", "1", url, Target()}, "corvan: '" + Target() + "' does not exist: there is nothing to resume\n"},
        {{"--cacert", dir.File("missing-ca.pem"), url, Target()}, "corvan: cannot read '"},
        {{"--client-cert", dir.File("missing.pem"), url, Target()}, "corvan: cannot load the client certificate '"},
    };
    // Taken after the setup and compared after the loop. The log is shared by the suite, so only
    // the difference says something about these cases.
    const std::size_t before = nginx->Accesses().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const Outcome outcome = RunCorvan(c.args, dir.Path());
        EXPECT_EQ(outcome.exitCode, 2) << outcome.err;
        EXPECT_EQ(outcome.err.rfind("corvan: ", 0), 0U) << outcome.err;
        EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
    }
    EXPECT_EQ(nginx->Accesses().size(), before);
    // The refused cases include one that names this file as its target, and its content must have
    // survived.
    EXPECT_EQ(ReadFileIfThere(existing), "keep me");
    EXPECT_FALSE(std::filesystem::exists(Target()));
}

// A new target is written in place and its partial content kept, while --overwrite writes to a
// second file beside the old one. The number of files left in the directory therefore tells
// whether anything was left behind.
TEST_F(Corvan, InterruptionKeepsWhatCameForContinueAndLeavesAnOldFileWhole) {
    struct Case {
        const char* name;
        int signal;
        bool overwrite;
    };
    const Case cases[] = {{"new target, SIGINT", SIGINT, false}, {"new target, SIGTERM", SIGTERM, false},
        {"new target, SIGHUP", SIGHUP, false}, {"overwrite, SIGTERM", SIGTERM, true},
        {"overwrite, SIGHUP", SIGHUP, true}, {"overwrite, SIGKILL", SIGKILL, true}};
    // The group captures the byte count that corvan reports, to be compared with the real size of
    // the partial file.
    const std::regex kept("corvan: kept ([0-9]+) bytes in '" + Target() + "'; -c finishes the file\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the whole directory and not just the target, because the cases count its entries
        // and the SIGKILL case leaves an extra file.
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) std::filesystem::remove(entry);
        std::vector<std::string> args = {nginx->HttpUrl("/slow/big.bin"), Target()};
        if (c.overwrite) {
            WriteWholeFile(Target(), "old file");
            args.insert(args.begin(), "--overwrite");
        }
        CorvanChild child(Stdio::Pipes, args, dir.Path());
        ASSERT_TRUE(child.WaitForText("Retrieving the file\n")) << child.Shown();
        // The file being written is the target, or the new file beside the old one.
        const std::string written = c.overwrite ? Target() + ".incomplete-" : Target();
        // The status text appears before any content is sure to be on disk, so this looks for a
        // file with bytes in it. It compares only the start of the name, since the new file beside
        // the old one has a suffix after ".incomplete-" that the test doesn't know.
        const auto receivedSome = [&] {
            for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
                std::error_code error;
                if (entry.path().string().rfind(written, 0) == 0 && entry.path() != (c.overwrite ? Target() : "") &&
                    std::filesystem::file_size(entry.path(), error) > 0) {
                    return true;
                }
            }
            return false;
        };
        // Polls every 10 ms, at most 1000 times, so it gives up after about ten seconds and the
        // assertion below reports it.
        for (int i = 0; i < 1000 && !receivedSome(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(receivedSome());
        child.Signal(c.signal);
        const Outcome outcome = child.Finish();
        std::smatch match;
        if (c.signal == SIGKILL) {
            // Nothing runs after a kill: the new file stays beside the old one, which is whole.
            EXPECT_EQ(outcome.exitCode, 128 + SIGKILL);
            EXPECT_EQ(ReadFileIfThere(Target()), "old file");
            // The old file and the unfinished one beside it.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
            continue;
        }
        // The same status for SIGINT, SIGTERM and SIGHUP: corvan catches them and exits in its own
        // way, so it isn't 128 plus the signal number.
        EXPECT_EQ(outcome.exitCode, 130) << outcome.err;
        EXPECT_NE(outcome.err.find("\nAborting transfer\n"), std::string::npos) << outcome.err;
        // One entry in both modes: the partial target of a new download, or the old file with the
        // unfinished one removed.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
        if (c.overwrite) {
            EXPECT_EQ(ReadFileIfThere(Target()), "old file");
            // With --overwrite nothing is kept, so there must be no message offering to continue.
            EXPECT_EQ(outcome.err.find("corvan: "), std::string::npos) << outcome.err;
            continue;
        }
        ASSERT_TRUE(std::regex_search(outcome.err, match, kept)) << outcome.err;
        const std::optional<std::string> partial = ReadFileIfThere(Target());
        ASSERT_TRUE(partial.has_value());
        EXPECT_EQ(std::to_string(partial->size()), match[1].str());
        // Whatever the length, the partial file must be a true prefix, or -c would append to wrong
        // content.
        EXPECT_TRUE(*partial == peers::PatternBytes(0, partial->size()));
        // The same content from the fast location, so finishing the file doesn't take the minute
        // the slow one would.
        const Outcome finished = RunCorvan({"-c", nginx->HttpUrl("/files/big.bin"), Target()}, dir.Path());
        EXPECT_EQ(finished.exitCode, 0) << finished.err;
        EXPECT_TRUE(ReadFileIfThere(Target()) == peers::PatternBytes(0, kBigSize));
    }
}

TEST_F(Corvan, AFailedDownloadKeepsWhatCameOnlyForANewTarget) {
    peers::FaultServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    server.Route("/cut.bin", [](peers::Connection& c) {
        // Promises 10000 bytes, sends 4000 and closes, so corvan can tell from the length that the
        // body was cut short.
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + peers::PatternBytes(0, 4000));
        c.Close();
    });
    const std::string keptText = "corvan: kept 4000 bytes in '" + Target() + "'; -c finishes the file\n";
    // Both rounds pass --overwrite, so it is the presence of an old file that decides whether the
    // 4000 bytes are kept. The flag also spares the second round the question about replacing the
    // target.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing target" : "new target");
        std::filesystem::remove(Target());
        if (existing) WriteWholeFile(Target(), "old file");
        const Outcome outcome =
            RunCorvan({"--retry", "0", "--overwrite", server.Url("/cut.bin"), Target()}, dir.Path());
        EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
        EXPECT_NE(outcome.err.find("corvan: An error occurred while downloading the file, Error:"), std::string::npos)
            << outcome.err;
        // The message must appear exactly when there was no old file: it is checked as present for
        // a new target and as absent for an existing one.
        EXPECT_EQ(outcome.err.find(keptText) != std::string::npos, !existing) << outcome.err;
        EXPECT_TRUE(ReadFileIfThere(Target()) == (existing ? "old file" : peers::PatternBytes(0, 4000)));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    }
}

TEST_F(Corvan, PasswordsNeverShowInTheProcessList) {
    // Covers both ways to write an option, with the value as the next argument and joined by '='.
    // The slow location keeps the process alive while its command line is read.
    CorvanChild child(Stdio::Pipes,
        {"-u", "alice:topsecret", "--proxy-user=bob:hushhush", "--direct", nginx->HttpUrl("/slow/big.bin"), Target()},
        dir.Path());
    ASSERT_TRUE(child.WaitForText("Retrieving the file\n")) << child.Shown();
    // Linux lists the arguments here separated by NUL bytes, which a std::string holds and
    // searches like other characters. The file reflects the process's own argument memory, so what
    // the program overwrites there disappears from it.
    const std::optional<std::string> commandLine = ReadFileIfThere("/proc/" + std::to_string(child.Pid()) + "/cmdline");
    // Sent before the assertions, so a failed one doesn't leave the download running on.
    child.Signal(SIGINT);
    ASSERT_TRUE(commandLine.has_value());
    EXPECT_EQ(commandLine->find("topsecret"), std::string::npos);
    EXPECT_EQ(commandLine->find("hushhush"), std::string::npos);
    // The user name must still be there: it shows that the right command line was read and that
    // only the passwords were blanked.
    EXPECT_NE(commandLine->find("alice:"), std::string::npos);
    EXPECT_EQ(child.Finish().exitCode, 130);
}

TEST_F(Corvan, AsksBeforeReplacingAnExistingTarget) {
    struct Case {
        std::string answer;
        int exitCode;
        bool replaced;
    };
    // An empty answer takes the default, which the capital N in the prompt marks as no. Declining
    // gives status 2, like a usage error, and leaves the file as it was.
    const Case cases[] = {{"y", 0, true}, {"yes", 0, true}, {"n", 2, false}, {"", 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        WriteWholeFile(Target(), "old content");
        CorvanChild child(Stdio::Terminal, {nginx->HttpUrl("/files/a.bin"), Target()}, dir.Path());
        ASSERT_TRUE(child.WaitForText("Do you want to replace it? (y/N) ")) << child.Shown();
        EXPECT_NE(child.Shown().find("The file '" + Target() + "' already exists."), std::string::npos);
        // The terminal hands over a line at a time, so the answer needs its newline even when it
        // is empty.
        child.Type(c.answer + "\n");
        const Outcome outcome = child.Finish();
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.out;
        EXPECT_TRUE(ReadFileIfThere(Target()) == (c.replaced ? peers::PatternBytes(0, kFileSize) : "old content"));
    }
}

// Fixture whose scripted server plays two parts: an origin that asks for alice's password with
// 401, and a proxy that asks for bob's with 407. Both give the same content for the right header,
// so the tests can check the target in one way.
class CorvanCredentials : public ::testing::Test {
protected:
    static constexpr const char* kSecret = "the protected content\n";

    void SetUp() override {
        ASSERT_TRUE(server.Ok()) << server.Error();
        ASSERT_TRUE(dir.Ok()) << dir.Error();
        server.Route("/secret.bin", [](peers::Connection& connection) {
            // The whole header is compared, scheme included, so only Basic credentials with
            // exactly this name and password are let in.
            if (connection.Request().Header("authorization") == "Basic " + Base64("alice:s3cret")) {
                connection.Respond(200, {}, kSecret);
            } else {
                connection.Respond(401, {{"WWW-Authenticate", "Basic realm=\"corvan\""}}, "denied\n");
            }
        });
        // Absolute targets: requests to us as a proxy.
        server.Route("http://", [](peers::Connection& connection) {
            // A client sends a proxy the full URL as its request target, which is how these
            // requests are told apart from those for /secret.bin.
            if (connection.Request().Header("proxy-authorization") == "Basic " + Base64("bob:pr0xy")) {
                connection.Respond(200, {}, kSecret);
            } else {
                connection.Respond(407, {{"Proxy-Authenticate", "Basic realm=\"proxy\""}}, "denied\n");
            }
        });
    }

    peers::FaultServer server;
    peers::TempDir dir;
};

// Each case plays a dialogue on the child's terminal, or none at all on pipes, and then checks the
// result and that no further question was asked.
TEST_F(CorvanCredentials, AreTakenFromTheCommandLineTheEnvironmentOrTheUser) {
    using Dialogue = std::vector<std::pair<std::string, std::string>>;  // what is shown, what is typed
    struct Case {
        std::string name;
        Stdio stdio;
        std::vector<std::string> options;
        Environment env;
        Dialogue dialogue;
        int exitCode;
    };
    const std::string proxy = "127.0.0.1:" + std::to_string(server.Port());
    const Dialogue rightAnswers = {{"User name: ", "alice"}, {"Password: ", "s3cret"}};
    const Dialogue wrong = {{"User name: ", "alice"}, {"Password: ", "bad"}};
    const std::vector<std::string> viaProxy = {"--proxy", proxy};
    // With -u and no password, corvan asks before the first request and uses a different question
    // that names the user. On pipes there is nobody to ask, so a missing password ends in the
    // server's refusal with status 1.
    const Case cases[] = {
        {"asked", Stdio::Terminal, {}, {}, rightAnswers, 0},
        {"asked after the given ones failed", Stdio::Terminal, {"-u", "alice:wrong"}, {}, rightAnswers, 0},
        {"password asked up front", Stdio::Terminal, {"-u", "alice"}, {}, {{"Server password for alice: ", "s3cret"}},
            0},
        {"three wrong answers", Stdio::Terminal, {}, {},
            [&] {
                Dialogue thrice;
                // Three rounds of name and password, six steps in all; after the third refusal
                // corvan gives up instead of asking a fourth time.
                for (int i = 0; i < 3; ++i) thrice.insert(thrice.end(), wrong.begin(), wrong.end());
                return thrice;
            }(),
            1},
        {"no user name", Stdio::Terminal, {}, {}, {{"User name: ", ""}}, 1},
        {"nobody to ask", Stdio::Pipes, {}, {}, {}, 1},
        {"given", Stdio::Pipes, {"-u", "alice:s3cret"}, {}, {}, 0},
        {"password from the environment", Stdio::Pipes, {"-u", "alice"}, {{"CORVAN_PASSWORD", "s3cret"}}, {}, 0},
        {"given without pre-authentication", Stdio::Pipes, {"--no-preauth", "-u", "alice:s3cret"}, {}, {}, 0},
        {"proxy asked", Stdio::Terminal, viaProxy, {}, {{"User name: ", "bob"}, {"Password: ", "pr0xy"}}, 0},
        {"proxy given", Stdio::Pipes, {"--proxy", proxy, "--proxy-user", "bob:pr0xy"}, {}, {}, 0},
        {"proxy password from the environment", Stdio::Pipes, {"--proxy", proxy, "--proxy-user", "bob"},
            {{"CORVAN_PROXY_PASSWORD", "pr0xy"}}, {}, 0},
        {"proxy nobody to ask", Stdio::Pipes, viaProxy, {}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir.File("secret.bin");
        std::filesystem::remove(target);
        std::vector<std::string> args = c.options;
        // Looks at the first option only, so a case that goes through the proxy must begin with
        // --proxy.
        const bool proxied = !c.options.empty() && c.options.front() == "--proxy";
        args.push_back(proxied ? "http://corvan-proxy.invalid/secret.bin" : server.Url("/secret.bin"));
        args.push_back(target);

        CorvanChild child(c.stdio, args, dir.Path(), c.env);
        // Where to search for the next question. Without it, the second "User name: " would be
        // matched by the first one already shown, and the answer typed too early.
        std::size_t from = 0;
        for (const auto& [question, answer] : c.dialogue) {
            const std::optional<std::size_t> asked = child.WaitForText(question, from);
            ASSERT_TRUE(asked) << child.Shown();
            from = *asked;
            child.Type(answer + "\n");
        }
        const Outcome outcome = child.Finish();
        const std::string shown = c.stdio == Stdio::Terminal ? outcome.out : outcome.err;
        EXPECT_EQ(outcome.exitCode, c.exitCode) << shown;
        if (c.stdio == Stdio::Terminal) {
            // Typed passwords must not be echoed. The user names may well be visible, so they
            // aren't looked for.
            for (const char* password : {"s3cret", "pr0xy", "bad"}) {
                EXPECT_EQ(shown.find(password), std::string::npos) << "echoed: " << password;
            }
        }
        if (c.exitCode == 0) {
            EXPECT_EQ(ReadFileIfThere(target), kSecret);
        } else {
            // Cut after "40" so that it fits both the server's 401 and the proxy's 407.
            EXPECT_NE(shown.find("Response Code:40"), std::string::npos) << shown;
            EXPECT_FALSE(std::filesystem::exists(target));
        }
        // The dialogue tells how often the name should be asked for: three times after wrong
        // answers, never when the credentials were given and accepted. One question too many would
        // show up only in this count.
        const auto userNameQuestions = std::count_if(
            c.dialogue.begin(), c.dialogue.end(), [](const auto& step) { return step.first == "User name: "; });
        EXPECT_EQ(Count(shown, "User name: "), static_cast<std::size_t>(userNameQuestions)) << shown;
    }
}

// An interruption must end the program while it waits for input, with the same status 130 as
// during a transfer.
TEST_F(CorvanCredentials, AQuestionIsCutShortByAnInterruption) {
    const std::string target = dir.File("secret.bin");
    WriteWholeFile(dir.File("existing.bin"), "old");
    struct Case {
        std::vector<std::string> args;
        std::string question;
    };
    // The three places where corvan waits for the user: after a 401, before the first request when
    // the password is missing, and before it replaces a file.
    const Case cases[] = {
        {{server.Url("/secret.bin"), target}, "User name: "},
        {{"-u", "alice", server.Url("/secret.bin"), target}, "Server password for alice: "},
        {{server.Url("/secret.bin"), dir.File("existing.bin")}, "(y/N) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        CorvanChild child(Stdio::Terminal, c.args, dir.Path());
        ASSERT_TRUE(child.WaitForText(c.question)) << child.Shown();
        child.Signal(SIGINT);
        const Outcome outcome = child.Finish();
        EXPECT_EQ(outcome.exitCode, 130) << outcome.out;
        // An interruption is the user's own wish, so it isn't reported as an error.
        EXPECT_EQ(outcome.out.find("corvan: "), std::string::npos) << outcome.out;
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    // Checked once after the loop, as only the last case names this file as its target.
    EXPECT_EQ(ReadFileIfThere(dir.File("existing.bin")), "old");
}

}  // namespace
