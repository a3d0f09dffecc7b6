// The man page and the option table describe the same options.
#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>

namespace {

// An option's long names without their "--" (a negatable flag has two), and its short letter (0: none).
using NamedOption = std::pair<std::set<std::string>, char>;

std::string Shown(const NamedOption& option) {
    std::string text;
    for (const std::string& name : option.first) text += "--" + name + " ";
    return text + (option.second != 0 ? std::string("-") + option.second : std::string());
}

// The options the man page explains: each ".TP" item of the OPTIONS section names one, by its
// short letter and up to two long names.
std::set<NamedOption> ManPageOptions(const std::string& path) {
    std::ifstream in(path);
    std::set<NamedOption> found;
    const std::string longName = R"(\\-\\-((?:[a-z0-9]|\\-)+))";
    const std::regex item(R"(^\.B[RI]? (?:\\-(\w) ", " )?)" + longName + R"((?: ", " )" + longName + ")?");
    const auto plain = [](const std::ssub_match& name) {
        return std::regex_replace(name.str(), std::regex(R"(\\-)"), "-");
    };
    bool inOptions = false;
    bool afterTp = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH ", 0) == 0) inOptions = line == ".SH OPTIONS";
        if (!inOptions) continue;
        std::smatch match;
        if (afterTp && std::regex_search(line, match, item)) {
            NamedOption option{{plain(match[2])}, match[1].matched ? match[1].str()[0] : '\0'};
            if (match[3].matched) option.first.insert(plain(match[3]));
            found.insert(option);
        }
        afterTp = line == ".TP";
    }
    return found;
}

TEST(ManPage, ListsExactlyTheOptionsOfTheTable) {
    std::set<NamedOption> table;
    for (const cli::OptionDefinition& option : cli::OptionTable()) {
        NamedOption named{{}, option.shortName};
        for (const std::string& name : cli::LongNames(option)) named.first.insert(name.substr(2));
        table.insert(named);
    }
    const std::set<NamedOption> manPage = ManPageOptions(CORVAN_MAN_PAGE);
    ASSERT_FALSE(manPage.empty()) << CORVAN_MAN_PAGE;
    for (const NamedOption& option : table) {
        EXPECT_TRUE(manPage.count(option)) << "not in the man page: " << Shown(option);
    }
    for (const NamedOption& option : manPage) {
        EXPECT_TRUE(table.count(option)) << "not an option: " << Shown(option);
    }
}

TEST(ManPage, HelpShowsEveryOptionOfTheTable) {
    const std::string help = cli::UsageText();
    for (const cli::OptionDefinition& option : cli::OptionTable()) {
        std::string shown = cli::HelpName(option);
        if (option.shortName != 0) shown = std::string("-") + option.shortName + ", " + shown;
        EXPECT_NE(help.find("  " + shown + (option.valueName.empty() ? "" : " ")), std::string::npos) << shown;
    }
}

}  // namespace
