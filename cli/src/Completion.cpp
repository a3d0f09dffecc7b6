/*
 * Builds the bash completion script for corvan as one string, from the same option table that the
 * parser uses. The options are first sorted by the kind of value they take, and those with a value
 * then become arms of a bash case on the word before the cursor. Each arm returns from the shell
 * function, so the code after the case runs only when that word is not an option awaiting a value;
 * it offers option names or file names.
 */
#include "cli/Completion.h"

#include <map>
#include <span>
#include <utility>
#include <vector>

#include "cli/CommandLine.h"

namespace cli {
namespace {

// The result is a bash case pattern, such as "-x|--name", so either spelling picks the same arm.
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
        for (std::string& name : LongNames(option)) all.push_back(std::move(name));
        if (option.shortName != 0) all.push_back(std::string("-") + option.shortName);
        switch (option.value) {
            case ValueKind::None:
                break;
            case ValueKind::File:
                files.push_back(Names(option));
                break;
            case ValueKind::Words:
                // Options with the same word list share one arm. The script puts the words between
                // single quotes, so they must not contain one.
                byWords[std::string(option.words)].push_back(Names(option));
                break;
            case ValueKind::Text:
                texts.push_back(Names(option));
                break;
        }
    }
    // Replies are read a line each (mapfile), so a file name with spaces stays one reply.
    // "--option=value" comes as "--option" "=" "value" while "=" breaks words (bash's
    // default COMP_WORDBREAKS), else as one word, whose replies then repeat "--option=".
    std::string script =
        "# bash completion for corvan, written from its option table at build time.\n"
        "_corvan()\n"
        "{\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev= prefix= value=\n"
        "    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    if [[ $cur == = ]]; then\n"
        "        cur= value=1\n"
        "    elif [[ $prev == = ]] && (( COMP_CWORD > 1 )); then\n"
        "        prev=${COMP_WORDS[COMP_CWORD-2]} value=1\n"
        "    elif [[ $cur == --*=* ]]; then\n"
        "        prev=${cur%%=*} prefix=${cur%%=*}= cur=${cur#*=} value=1\n"
        "    fi\n"
        "    case $prev in\n";
    // By now prev is the option's name however the value was written: for "--name=va" as one word,
    // prev is "--name", prefix is "--name=" and cur is "va". The table must hold at least one File
    // option, since bash rejects an arm without a pattern; the same goes for Text below.
    script += "        " + Joined(files, "|") +
              ")\n            mapfile -t COMPREPLY < <(compgen -P \"$prefix\" -f -- \"$cur\"); return;;\n";
    for (const auto& [words, names] : byWords) {
        script += "        " + Joined(names, "|") +
                  ")\n            mapfile -t COMPREPLY < <(compgen -P \"$prefix\" -W '" + words +
                  "' -- \"$cur\"); return;;\n";
    }
    script += "        " + Joined(texts, "|") + ")\n            COMPREPLY=(); return;;\n";
    // If value is still set here, "=" follows a word that no arm matched, so nothing is offered.
    script +=
        "    esac\n"
        "    if [[ -n $value ]]; then\n"
        "        COMPREPLY=()\n"
        "        return\n"
        "    fi\n"
        "    if [[ $cur == -* ]]; then\n"
        "        mapfile -t COMPREPLY < <(compgen -W '" +
        Joined(all, " ") +
        "' -- \"$cur\")\n"
        "        return\n"
        "    fi\n"
        "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
        "}\n"
        "complete -o filenames -F _corvan corvan\n";
    return script;
}

}  // namespace cli
