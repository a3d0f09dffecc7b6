// What a program outside the tree gets from cmake --install and from the Debian packages:
// headers that compile on their own without libcurl, OpenSSL or Qt, a CMake package and
// pkg-config files that work, and the examples built on them alone, run against nginx.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "WholeFiles.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/Process.h"
#include "peers/TempDir.h"

namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

// A constant rather than #if, so the dialog branches are compiled even in a build that skips them
// at run time. TOLVARN_WITH_DIALOG must therefore be defined as a number either way.
constexpr bool kWithDialog = TOLVARN_WITH_DIALOG != 0;
// The console check spells this size out in the progress text it looks for, "100% 300000 of 300000
// bytes", so the two have to change together.
constexpr std::size_t kFileSize = 300000;

// Runs a command that must succeed; its output is the failure message otherwise.
void MustRun(const std::vector<std::string>& argv, seconds timeout = seconds(240), const peers::Environment& env = {}) {
    const peers::RunResult result = peers::Run(argv, timeout, env);
    // A fatal assertion leaves only this function, not the test that called it. Callers therefore
    // look at HasFatalFailure() before they use what the command should have produced.
    ASSERT_TRUE(result.exitCode == 0 && !result.timedOut)
        << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << " (exit " << result.exitCode
        << (result.timedOut ? ", timed out" : "") << "):\n"
        << result.output;
}

// Configures and builds one example against the installed tree at prefix only.
void BuildExample(const std::string& name, const fs::path& prefix, const fs::path& buildDir) {
    // Turning the package registry off keeps find_package from picking up a build tree that was
    // registered for the current user. With -Werror, a warning in the example's own code fails the
    // build.
    MustRun({TOLVARN_CMAKE, "-S", std::string(TOLVARN_EXAMPLES_DIR) + "/" + name, "-B", buildDir.string(), "-G",
        TOLVARN_GENERATOR, "-DCMAKE_PREFIX_PATH=" + prefix.string(), "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF",
        "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror"});
    if (::testing::Test::HasFatalFailure()) return;
    const std::string cache = ReadWholeFile((buildDir / "CMakeCache.txt").string());
    // CMAKE_PREFIX_PATH only adds a place to search, so a copy installed on the machine could
    // still be the one found. The cache entry records the folder that was chosen, and its path has
    // to begin with prefix.
    EXPECT_NE(cache.find("Tolvarn2_DIR:PATH=" + prefix.string()), std::string::npos) << "found elsewhere";
    MustRun({TOLVARN_CMAKE, "--build", buildDir.string()});
}

// One nginx serves the whole suite, while dir belongs to the fixture object, which gtest creates
// anew for each test. Installs and downloads of one test thus never meet those of another.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        nginx = new peers::Nginx;
        nginx->PutFile("file.bin", kFileSize);
    }
    static void TearDownTestSuite() { delete nginx; }
    void SetUp() override {
        // The server is started in SetUpTestSuite, but its failure is reported here, so each test
        // stops with nginx's own error text.
        ASSERT_TRUE(nginx->Ok()) << nginx->Error();
        ASSERT_TRUE(dir.Ok()) << dir.Error();
    }

    fs::path Install() {
        const fs::path prefix = fs::path(dir.Path()) / "prefix";
        // cmake --install copies from the build tree and builds nothing, so that tree must be
        // built already. The prefix is returned even when the install fails, hence the check after
        // each call.
        MustRun({TOLVARN_CMAKE, "--install", TOLVARN_BUILD_DIR, "--prefix", prefix.string()});
        return prefix;
    }

    // The examples built against root, run: the console host and, with a display of
    // its own, the window program, each downloading one file from nginx.
    void BuildAndRunExamples(const fs::path& root) {
        BuildAndRunConsoleExample(root);
        if (HasFatalFailure() || !kWithDialog) return;
        BuildAndRunDialogExample(root);
    }

    void BuildAndRunConsoleExample(const fs::path& root) {
        const fs::path builds = fs::path(dir.Path()) / "examples";
        BuildExample("console", root, builds / "console");
        if (HasFatalFailure()) return;
        const std::string target = dir.File("console.bin");
        const peers::RunResult ok =
            peers::Run({(builds / "console" / "console_download").string(), nginx->HttpUrl("/files/file.bin"), target},
                seconds(60));
        EXPECT_EQ(ok.exitCode, 0) << ok.output;
        EXPECT_TRUE(ReadWholeFile(target) == peers::PatternBytes(0, kFileSize));
        EXPECT_NE(ok.output.find("Retrieving the file"), std::string::npos) << ok.output;
        EXPECT_NE(ok.output.find("100% 300000 of 300000 bytes"), std::string::npos) << ok.output;

        const std::string missing = dir.File("missing.bin");
        // The second run asks for a 404 and covers the failure path: exit code 1, the status code
        // in the message and no file at the target, not even an empty one.
        const peers::RunResult refused = peers::Run(
            {(builds / "console" / "console_download").string(), nginx->HttpUrl("/status/404"), missing}, seconds(60));
        EXPECT_EQ(refused.exitCode, 1) << refused.output;
        EXPECT_NE(refused.output.find("Failed to receive a valid HTTP response from the server, Response Code:404"),
            std::string::npos)
            << refused.output;
        EXPECT_FALSE(fs::exists(missing));
    }

    void BuildAndRunDialogExample(const fs::path& root) {
        const fs::path builds = fs::path(dir.Path()) / "examples";
        BuildExample("dialog", root, builds / "dialog");
        if (HasFatalFailure()) return;
        const std::string dialogTarget = dir.File("dialog.bin");
        // The offscreen platform lets Qt open its window without a display server. Nobody is there
        // to press a button, so the program has to finish by itself within the 60 seconds.
        const peers::RunResult shown = peers::Run(
            {(builds / "dialog" / "dialog_download").string(), nginx->HttpUrl("/files/file.bin"), dialogTarget},
            seconds(60), {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", dir.Path()}});
        EXPECT_EQ(shown.exitCode, 0) << shown.output;
        EXPECT_TRUE(ReadWholeFile(dialogTarget) == peers::PatternBytes(0, kFileSize));
    }

    static peers::Nginx* nginx;
    peers::TempDir dir;
};

peers::Nginx* Installed::nginx = nullptr;

TEST_F(Installed, EveryHeaderCompilesOnItsOwnWithoutTheLibrariesUnderneath) {
    const fs::path prefix = Install();
    if (HasFatalFailure()) return;
    const fs::path includes = prefix / "include";
    // One folder of our own on a host's include path, so no generic name like platform/ lands there.
    std::set<std::string> top;
    for (const auto& entry : fs::directory_iterator(includes)) top.insert(entry.path().filename().string());
    EXPECT_EQ(top, std::set<std::string>{"tolvarn2"});
    // Paths are kept relative to include/, which is the form a host writes in its own #include
    // lines, such as tolvarn2/engine/EngineStrings.h.
    std::set<std::string> headers;
    for (const auto& entry : fs::recursive_directory_iterator(includes)) {
        if (entry.is_regular_file()) headers.insert(fs::relative(entry.path(), includes).string());
    }
    std::vector<std::string> forHosts = {"tolvarn2/engine/CCorvaner2.h", "tolvarn2/engine/EngineStrings.h"};
    if (kWithDialog) forHosts.emplace_back("tolvarn2/progress/CCorvanDlg2.h");
    for (const std::string& header : forHosts) EXPECT_EQ(headers.count(header), 1u) << header;

    // The first half matches angle-bracket includes of Qt, curl or OpenSSL headers, the second
    // their type names as whole words. CURL* is caught, while CURLcode is not, because no word
    // boundary follows the L. The search runs over plain text, so a name in a header's comment
    // counts too.
    const std::regex foreign(
        R"(#\s*include\s*<(Q|curl/|openssl/)|\b(CURL|SSL|SSL_CTX|X509|EVP_PKEY|QWidget|QObject)\b)");
    for (const std::string& header : headers) {
        SCOPED_TRACE(header);
        const std::string text = ReadWholeFile((includes / header).string());
        EXPECT_FALSE(std::regex_search(text, foreign));
        // The libraries export what their installed headers declare, and nothing else.
        EXPECT_NE(text.find("#pragma GCC visibility push(default)"), std::string::npos);
        const std::string unit = dir.File("unit.cpp");
        // Coming first in the unit shows that the header needs nothing included before it, and the
        // second include shows that it can be repeated. The temporary stream closes at the end of
        // the statement, so the compiler reads a complete file.
        std::ofstream(unit) << "#include <" << header << ">\n#include <" << header << ">\n";
        MustRun({TOLVARN_CXX, "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Wpedantic", "-Werror",
                    "-I" + includes.string(), unit},
            seconds(60));
        // A header that does not compile ends the loop, whereas the text checks above only record
        // a failure and go on to the next header.
        if (HasFatalFailure()) return;
    }
}

// A host that has Win32-style names of its own, or takes them from the libraries it uses (X11's
// BOOL and BYTE, its None and Status macros), includes every installed header beside them.
TEST_F(Installed, EveryHeaderCompilesBesideAHostsNamesakes) {
    const fs::path prefix = Install();
    if (HasFatalFailure()) return;
    const fs::path includes = prefix / "include";
    std::set<std::string> headers;
    for (const auto& entry : fs::recursive_directory_iterator(includes)) {
        if (entry.is_regular_file()) headers.insert(fs::relative(entry.path(), includes).string());
    }
    ASSERT_FALSE(headers.empty());
    std::ostringstream unit;
    std::string packages = "libcurl openssl x11";
    if (kWithDialog) {
        // Qt has to come before Xlib, whose macros, such as None, Bool and Status, would otherwise
        // rewrite names inside Qt's headers.
        unit << "#include <QtWidgets/QtWidgets>\n";
        packages += " Qt6Widgets";
    }
    // These names sit in the global namespace ahead of the installed headers, several with
    // deliberately different types. A header that declared its own DWORD or CString globally would
    // clash here, and an identifier None in one would be replaced by Xlib's macro.
    unit << R"(#include <curl/curl.h>
#include <openssl/ssl.h>
#include <X11/Xlib.h>
#include <X11/Xmd.h>

using DWORD = unsigned long;
using HANDLE = int;
using UINT = long;
using HINTERNET = CURL*;
struct CString {};
struct CFile {};
struct CWnd {};
struct CDialog {};
struct CRect {};
constexpr int ERROR_SUCCESS = 0;
constexpr char WINHTTP_AUTH_SCHEME_BASIC = 'b';
unsigned long GetLastError();
void Sleep(unsigned long milliseconds);
)";
    for (const std::string& header : headers) unit << "#include <" << header << ">\n";
    // The assertions show that both sets of names live side by side. On 64-bit Linux the host's
    // DWORD has 8 bytes against 4 for tolvarn2::DWORD, and the BOOL from Xmd.h has 1 byte against
    // the size of an int.
    unit << R"(
static_assert(sizeof(DWORD) == sizeof(long) && sizeof(tolvarn2::DWORD) == 4);
static_assert(sizeof(BOOL) == 1 && sizeof(tolvarn2::BOOL) == sizeof(int));
int main() {
    tolvarn2::CString text("host");
    CString own;
    Bool x11 = True;
    return static_cast<int>(text.GetLength()) + x11 + static_cast<int>(tolvarn2::ERROR_SUCCESS) + static_cast<int>(sizeof(own));
}
)";
    const std::string file = dir.File("host.cpp");
    std::ofstream(file) << unit.str();
    // The shell splits the package list into separate arguments; passed directly, the whole string
    // would be a single one.
    const peers::RunResult flags = peers::Run({"sh", "-c", "pkg-config --cflags " + packages}, seconds(30));
    ASSERT_EQ(flags.exitCode, 0) << flags.output;
    // Qt's headers can refuse to compile without -fPIC. Naming our folder with -I instead of
    // -isystem keeps warnings from the installed headers subject to -Werror.
    std::vector<std::string> argv = {
        TOLVARN_CXX, "-std=c++20", "-fsyntax-only", "-fPIC", "-Wall", "-Wextra", "-Werror", "-I" + includes.string()};
    std::istringstream words(flags.output);
    for (std::string word; words >> word;) argv.push_back(word);
    argv.push_back(file);
    MustRun(argv, seconds(120));
}

TEST_F(Installed, ExamplesBuildOnThePackageAndRun) {
    const fs::path prefix = Install();
    if (HasFatalFailure()) return;
    BuildAndRunExamples(prefix);
}

TEST_F(Installed, PkgConfigFilesBuildTheConsoleHost) {
    const fs::path prefix = Install();
    if (HasFatalFailure()) return;
    const fs::path libdir = prefix / TOLVARN_INSTALL_LIBDIR;
    // The prefix is not on pkg-config's default search path, so both queries in this test need
    // this variable.
    const peers::Environment env = {{"PKG_CONFIG_PATH", (libdir / "pkgconfig").string()}};
    const peers::RunResult flags =
        peers::Run({"pkg-config", "--cflags", "--libs", "tolvarn2-engine"}, seconds(30), env);
    ASSERT_EQ(flags.exitCode, 0) << flags.output;
    std::vector<std::string> argv = {TOLVARN_CXX, "-std=c++20", "-Werror",
        std::string(TOLVARN_EXAMPLES_DIR) + "/console/main.cpp", "-o", dir.File("console_download")};
    // No shell is involved in the compile, so each flag must become an argument of its own. The
    // split is at white space, and the flags follow main.cpp because a linker may drop a library
    // named before the code that needs it.
    std::istringstream words(flags.output);
    for (std::string word; words >> word;) argv.push_back(word);
    // The -L and -l flags matter at link time only. Without the rpath the program would link, but
    // the loader would not look in the prefix for the shared library at start.
    argv.push_back("-Wl,-rpath," + libdir.string());
    MustRun(argv, seconds(120));
    if (HasFatalFailure()) return;
    const std::string target = dir.File("pc.bin");
    const peers::RunResult ok =
        peers::Run({dir.File("console_download"), nginx->HttpUrl("/files/file.bin"), target}, seconds(60));
    EXPECT_EQ(ok.exitCode, 0) << ok.output;
    EXPECT_TRUE(ReadWholeFile(target) == peers::PatternBytes(0, kFileSize));
    if (kWithDialog) {
        // Here only the link flags are checked and nothing is built. A dialog host names one
        // package and must be given both libraries.
        const peers::RunResult dialog = peers::Run({"pkg-config", "--libs", "tolvarn2-progress"}, seconds(30), env);
        EXPECT_EQ(dialog.exitCode, 0) << dialog.output;
        EXPECT_NE(dialog.output.find("-ltolvarn2-progress"), std::string::npos) << dialog.output;
        EXPECT_NE(dialog.output.find("-ltolvarn2-engine"), std::string::npos) << dialog.output;
    }
}

// Debian's rules as lintian checks them, with no error or warning; a console host builds
// on the engine's packages alone, and the dialog's packages add the rest.
TEST_F(Installed, DebianPackagesHoldWhatTheExamplesNeed) {
    MustRun({TOLVARN_CMAKE, "--build", TOLVARN_BUILD_DIR, "--target", "package-deb"});
    if (HasFatalFailure()) return;
    std::map<std::string, fs::path> packages;
    // A display limit of 0 shows every occurrence of a tag, so the failure message is complete.
    // The packages found below are appended and checked in one run.
    std::vector<std::string> lintian = {"lintian", "--tag-display-limit", "0", "--fail-on", "error,warning"};
    for (const auto& entry : fs::directory_iterator(fs::path(TOLVARN_BUILD_DIR) / "packages")) {
        const std::string file = entry.path().filename().string();
        if (entry.path().extension() != ".deb") continue;
        // Debian file names have the form name_version_architecture.deb and a package name holds
        // no underscore, so the text before the first one is the name.
        packages[file.substr(0, file.find('_'))] = entry.path();
        lintian.push_back(entry.path().string());
    }
    std::set<std::string> names;
    for (const auto& [name, path] : packages) names.insert(name);
    std::set<std::string> expected = {"tolvarn2", "libtolvarn2-engine1", "libtolvarn2-engine-dev"};
    if (kWithDialog) expected.insert({"libtolvarn2-progress1", "libtolvarn2-progress-dev"});
    // This has to be fatal: unpack looks names up with operator[], which would quietly create an
    // empty path for a missing package.
    ASSERT_EQ(names, expected);
    MustRun(lintian, seconds(120));

    const fs::path root = fs::path(dir.Path()) / "root";
    // dpkg-deb -x only extracts files; it runs no maintainer scripts and checks no dependencies.
    // The name is erased even after a failed extraction, since the assertion leaves MustRun alone,
    // so the loop that empties the map below always ends.
    const auto unpack = [&](const std::string& name) {
        MustRun({"dpkg-deb", "-x", packages[name].string(), root.string()}, seconds(60));
        packages.erase(name);
    };
    for (const char* name : {"libtolvarn2-engine1", "libtolvarn2-engine-dev"}) unpack(name);
    if (HasFatalFailure()) return;
    // With only the engine's two packages unpacked, the dialog's header must be absent. The
    // console build that follows thus shows that those two are enough.
    EXPECT_FALSE(fs::exists(root / "usr" / "include" / "tolvarn2" / "progress" / "CCorvanDlg2.h"));
    // The packages place their files below usr/, so that folder plays the part of the install
    // prefix.
    BuildAndRunConsoleExample(root / "usr");
    if (HasFatalFailure()) return;

    while (!packages.empty()) unpack(packages.begin()->first);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(fs::exists(root / "usr" / "bin" / "corvan"));
    if (kWithDialog) BuildAndRunDialogExample(root / "usr");
}

}  // namespace
