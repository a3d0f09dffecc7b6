#include "Tools.h"

#include <filesystem>

namespace bench {
namespace {

// Every tool reads no configuration of the user's, so each run is the same everywhere.
std::vector<std::string> BaseArgs(
    Tool tool, const Programs& programs, const std::string& url, const std::string& output) {
    const std::filesystem::path out(output);
    switch (tool) {
        case Tool::Corvan:
            return {programs.corvan, "-q", "--overwrite", "--direct", "-o", output, url};
        case Tool::Curl:
            return {"curl", "-q", "-s", "-o", output, url};
        case Tool::Wget:
            return {"wget", "--no-config", "-q", "-O", output, url};
        case Tool::Aria2c:
            return {"aria2c", "--no-conf", "-q", "-x1", "-s1", "--file-allocation=none", "--allow-overwrite=true",
                "--auto-file-renaming=false", "-d", out.parent_path().string(), "-o", out.filename().string(), url};
        case Tool::Cat:
            return {"cat"};
        case Tool::Dialog:
            return {programs.dialog, url, output};
        case Tool::LibcurlDirect:
            return {programs.floor, url, output};
        case Tool::WindowFloor:
            return {programs.windowFloor};
    }
    return {};
}

// Our rate unit is the kilobyte of 1000 bytes per second, which is a byte per millisecond.
std::string KilobytesText(std::uint64_t bytesPerSecond) {
    std::string text = std::to_string(bytesPerSecond / 1000);
    if (const std::uint64_t rest = bytesPerSecond % 1000; rest != 0) {
        const std::string digits = std::to_string(1000 + rest).substr(1);
        text += "." + digits.substr(0, digits.find_last_not_of('0') + 1);
    }
    return text;
}

}  // namespace

std::string ToolName(Tool tool) {
    switch (tool) {
        case Tool::Corvan:
            return "corvan";
        case Tool::Curl:
            return "curl";
        case Tool::Wget:
            return "wget";
        case Tool::Aria2c:
            return "aria2c";
        case Tool::Cat:
            return "cat";
        case Tool::Dialog:
            return "dialog";
        case Tool::LibcurlDirect:
            return "libcurl-direct";
        case Tool::WindowFloor:
            return "window-floor";
    }
    return "?";
}

ChildCommand FastCommand(Tool tool, const Programs& programs, const std::string& url, const std::string& source,
    const std::string& output, std::uint32_t readSize) {
    ChildCommand command;
    command.argv = BaseArgs(tool, programs, url, output);
    if (tool == Tool::Cat) {
        command.argv.push_back(source);
        command.stdoutPath = output;
    }
    if (readSize != 0 && tool == Tool::Corvan) {
        command.argv.insert(command.argv.begin() + 1, {"--buffer-size", std::to_string(readSize)});
    }
    if (readSize != 0 && tool == Tool::Dialog) command.argv.push_back(std::to_string(readSize));
    if (tool == Tool::Dialog || tool == Tool::WindowFloor) command.extraEnv = {{"QT_QPA_PLATFORM", "offscreen"}};
    return command;
}

ChildCommand LimitedCommand(Tool tool, const Programs& programs, const std::string& url, const std::string& output,
    std::uint64_t bytesPerSecond) {
    ChildCommand command;
    command.argv = BaseArgs(tool, programs, url, output);
    const std::string rate = std::to_string(bytesPerSecond);
    switch (tool) {
        case Tool::Corvan:
            command.argv.insert(command.argv.begin() + 1, {"--limit-rate", KilobytesText(bytesPerSecond)});
            break;
        case Tool::Curl:
            command.argv.insert(command.argv.begin() + 2, {"--limit-rate", rate});
            break;
        case Tool::Wget:
            command.argv.insert(command.argv.begin() + 2, "--limit-rate=" + rate);
            break;
        case Tool::Aria2c:
            // Without this its 16 MiB write cache would hide the rate from the file's size.
            command.argv.insert(command.argv.begin() + 2, {"--max-download-limit=" + rate, "--disk-cache=0"});
            break;
        case Tool::Cat:
        case Tool::Dialog:
        case Tool::LibcurlDirect:
        case Tool::WindowFloor:
            break;
    }
    return command;
}

}  // namespace bench
