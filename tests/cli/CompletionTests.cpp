// The installed bash completion, run in a real bash.
#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What the completion offers for the words of a command line, the last one being completed.
std::set<std::string> Complete(const std::vector<std::string>& words) {
    // Builds a bash program that sources the completion, sets COMP_WORDS and COMP_CWORD as bash
    // itself would, calls _corvan and prints the replies one per line. Single quotes keep a word
    // with spaces whole, so a word must not contain a single quote. The index of the last word is
    // size() - 1, so words must not be empty.
    std::string script = "source '" CORVAN_BASH_COMPLETION "' && COMP_WORDS=(";
    for (const std::string& word : words) script += "'" + word + "' ";
    script +=
        ") && COMP_CWORD=" + std::to_string(words.size() - 1) + " && _corvan && printf '%s\\n' \"${COMPREPLY[@]}\"";
    const std::string command = "bash --norc --noprofile -c \"$CORVAN_COMPLETION_SCRIPT\"";
    // Passed through the environment so that the shell started by popen hands the script to bash
    // as one argument, without interpreting its quotes and expansions first.
    setenv("CORVAN_COMPLETION_SCRIPT", script.c_str(), 1);
    std::set<std::string> offered;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return offered;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // For an empty COMPREPLY printf still prints one newline; skipping empty lines turns that
        // into an empty set.
        if (!text.empty()) offered.insert(text);
    }
    pclose(pipe);
    return offered;
}

// The expected names come from the parser's own table, so an option added there fails this test
// until the completion offers it.
TEST(BashCompletion, OffersEveryOptionOfTheTableAndNothingElse) {
    std::set<std::string> longNames;
    std::set<std::string> all;
    for (const cli::OptionDefinition& option : cli::OptionTable()) {
        for (const std::string& name : cli::LongNames(option)) {
            longNames.insert(name);
            all.insert(name);
        }
        // A short name of 0 marks an option that has only long names.
        if (option.shortName != 0) all.insert(std::string("-") + option.shortName);
    }
    EXPECT_EQ(Complete({"corvan", "--"}), longNames);
    EXPECT_EQ(Complete({"corvan", "-"}), all);
    EXPECT_EQ(Complete({"corvan", "-q", "--ret"}), (std::set<std::string>{"--retry", "--retry-delay"}));
    EXPECT_EQ(Complete({"corvan", "--no-p"}), (std::set<std::string>{"--no-preauth", "--no-proxy-preauth"}));
}

TEST(BashCompletion, CompletesTheValuesThatAreKnown) {
    struct Case {
        std::vector<std::string> words;
        std::set<std::string> offered;
    };
    // "--retry" takes a value that cannot be guessed, so nothing is offered. A full path to an
    // existing file completes to itself.
    const Case cases[] = {
        {{"corvan", "--auth", "n"}, {"ntlm", "negotiate"}},
        {{"corvan", "--proxy-auth", "dig"}, {"digest"}},
        {{"corvan", "--http-version", "HTTP/"}, {"HTTP/1.0", "HTTP/1.1", "HTTP/2"}},
        {{"corvan", "--retry", ""}, {}},
        {{"corvan", "-o", CORVAN_BASH_COMPLETION}, {CORVAN_BASH_COMPLETION}},
        {{"corvan", "--cacert", CORVAN_BASH_COMPLETION}, {CORVAN_BASH_COMPLETION}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Complete(c.words), c.offered) << c.words[1] << " " << c.words[2];
    }
}

// Values written after "=", as bash splits them at the default COMP_WORDBREAKS, and as one
// word where "=" breaks none.
TEST(BashCompletion, CompletesValuesAfterTheEqualsSign) {
    struct Case {
        std::vector<std::string> words;
        std::set<std::string> offered;
    };
    // Split at "=", the reply replaces only the last word, so it is the bare value. As one word,
    // "--auth=n" is replaced whole and the reply has to repeat "--auth=". "--quiet" takes no
    // value, so nothing is offered after its "=".
    const Case cases[] = {
        {{"corvan", "--auth", "=", "n"}, {"ntlm", "negotiate"}},
        {{"corvan", "--http-version", "="}, {"HTTP/1.0", "HTTP/1.1", "HTTP/2"}},
        {{"corvan", "--auth=n"}, {"--auth=ntlm", "--auth=negotiate"}},
        {{"corvan", "--cacert", "=", CORVAN_BASH_COMPLETION}, {CORVAN_BASH_COMPLETION}},
        {{"corvan", "--cacert=" CORVAN_BASH_COMPLETION}, {"--cacert=" CORVAN_BASH_COMPLETION}},
        {{"corvan", "--retry", "=", ""}, {}},
        {{"corvan", "--quiet", "=", ""}, {}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& word : c.words) line += word + " ";
        EXPECT_EQ(Complete(c.words), c.offered) << line;
    }
}

// Gives each test its own directory. The double space in "a  c.txt" exposes a completion that
// splits names and joins them again with single spaces.
class BashFileCompletion : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvan-completion-XXXXXX").string();
        // mkdtemp replaces the X characters in pattern itself, so the path may be copied only
        // after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        for (const char* name : {"a b.txt", "a  c.txt", "other.txt"}) std::ofstream(m_dir / name) << "x";
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string Path(const char* name) const { return (m_dir / name).string(); }

    std::filesystem::path m_dir;
};

// A name split at its space would come back as two entries, "a" at the end of one and "b.txt" as
// the other, and the sets would differ.
TEST_F(BashFileCompletion, FileNamesWithSpacesAreOneReplyEach) {
    const std::set<std::string> spaced = {Path("a b.txt"), Path("a  c.txt")};
    EXPECT_EQ(Complete({"corvan", "-o", Path("a")}), spaced);
    EXPECT_EQ(Complete({"corvan", "--cacert", "=", Path("a")}), spaced);
    EXPECT_EQ(
        Complete({"corvan", "--input-file=" + Path("a b")}), std::set<std::string>{"--input-file=" + Path("a b.txt")});
    EXPECT_EQ(Complete({"corvan", "http://h/x", Path("a")}), spaced);
}

}  // namespace
