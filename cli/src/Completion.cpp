#include "cli/Completion.h"

#include <map>
#include <vector>

#include "cli/CommandLine.h"

namespace cli {
namespace {

std::string Names(const OptionDefinition& option) {
    std::string names = "--" + std::string(option.longName);
    if (option.shortName != 0) names = std::string("-") + option.shortName + "|" + names;
    return names;
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
}

}  // namespace

std::string BashCompletionScript() {
    std::vector<std::string> all;
    std::vector<std::string> files;
    std::vector<std::string> texts;
    std::map<std::string, std::vector<std::string>> byWords;  // the values, and the options that take them
    for (const OptionDefinition& option : OptionTable()) {
        all.push_back("--" + std::string(option.longName));
        if (option.shortName != 0) all.push_back(std::string("-") + option.shortName);
        switch (option.value) {
            case ValueKind::None:
                break;
            case ValueKind::File:
                files.push_back(Names(option));
                break;
            case ValueKind::Words:
                byWords[std::string(option.words)].push_back(Names(option));
                break;
            case ValueKind::Text:
                texts.push_back(Names(option));
                break;
        }
    }
    std::string script =
        "# bash completion for corvan, written from its option table at build time.\n"
        "_corvan()\n"
        "{\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
        "    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    case $prev in\n";
    script += "        " + Joined(files, "|") + ")\n            COMPREPLY=($(compgen -f -- \"$cur\")); return;;\n";
    for (const auto& [words, names] : byWords) {
        script += "        " + Joined(names, "|") + ")\n            COMPREPLY=($(compgen -W '" + words +
                  "' -- \"$cur\")); return;;\n";
    }
    script += "        " + Joined(texts, "|") + ")\n            COMPREPLY=(); return;;\n";
    script +=
        "    esac\n"
        "    if [[ $cur == -* ]]; then\n"
        "        COMPREPLY=($(compgen -W '" +
        Joined(all, " ") +
        "' -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        "}\n"
        "complete -o filenames -F _corvan corvan\n";
    return script;
}

}  // namespace cli
