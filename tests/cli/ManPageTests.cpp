// The man page and the option table describe the same options.
#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>

namespace {

using NamedOption = std::pair<std::string, char>;  // long name, short letter (0: none)

// The options the man page explains: each ".TP" item of the OPTIONS section names one.
std::set<NamedOption> ManPageOptions(const std::string& path) {
    std::ifstream in(path);
    std::set<NamedOption> found;
    const std::regex item(R"(^\.B[RI]? (?:\\-(\w) ", " )?\\-\\-((?:[a-z0-9]|\\-)+))");
    bool inOptions = false;
    bool afterTp = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH ", 0) == 0) inOptions = line == ".SH OPTIONS";
        if (!inOptions) continue;
        std::smatch match;
        if (afterTp && std::regex_search(line, match, item)) {
            const std::string name = std::regex_replace(match[2].str(), std::regex(R"(\\-)"), "-");
            found.insert({name, match[1].matched ? match[1].str()[0] : '\0'});
        }
        afterTp = line == ".TP";
    }
    return found;
}

TEST(ManPage, ListsExactlyTheOptionsOfTheTable) {
    std::set<NamedOption> table;
    for (const cli::OptionDefinition& option : cli::OptionTable()) {
        table.insert({std::string(option.longName), option.shortName});
    }
    const std::set<NamedOption> manPage = ManPageOptions(CORVAN_MAN_PAGE);
    ASSERT_FALSE(manPage.empty()) << CORVAN_MAN_PAGE;
    for (const NamedOption& option : table) {
        EXPECT_TRUE(manPage.count(option)) << "not in the man page: --" << option.first << " " << option.second;
    }
    for (const NamedOption& option : manPage) {
        EXPECT_TRUE(table.count(option)) << "not an option: --" << option.first << " " << option.second;
    }
}

TEST(ManPage, HelpShowsEveryOptionOfTheTable) {
    const std::string help = cli::UsageText();
    for (const cli::OptionDefinition& option : cli::OptionTable()) {
        std::string shown = "--" + std::string(option.longName);
        if (option.shortName != 0) shown = std::string("-") + option.shortName + ", " + shown;
        EXPECT_NE(help.find("  " + shown + (option.valueName.empty() ? "" : " ")), std::string::npos) << shown;
    }
}

}  // namespace
