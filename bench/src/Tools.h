// The command lines of the downloaders under comparison.
#pragma once

#include <cstdint>
#include <string>

#include "Child.h"

namespace bench {

// LibcurlDirect: the floor program's download, libcurl's buffer straight to the file.
// WindowFloor: a Qt window and the dialog's waited calls, with no download.
enum class Tool { Corvan, Curl, Wget, Aria2c, Cat, Dialog, LibcurlDirect, WindowFloor };

struct Programs {
    std::string corvan;       // path of the command-line downloader
    std::string dialog;       // path of the headless progress-dialog host; empty: not built
    std::string floor;        // path of the program that uses only libcurl; empty: not measured
    std::string windowFloor;  // path of the program that only shows a Qt window; empty: not measured
};

std::string ToolName(Tool tool);

// Downloads url into output as fast as the tool goes; readSize is the read size of ours
// (0: its default). Cat copies source instead, as the physical reference.
ChildCommand FastCommand(Tool tool, const Programs& programs, const std::string& url, const std::string& source,
    const std::string& output, std::uint32_t readSize);

// Downloads url into output at bytesPerSecond; ours with its default read size.
ChildCommand LimitedCommand(Tool tool, const Programs& programs, const std::string& url, const std::string& output,
    std::uint64_t bytesPerSecond);

}  // namespace bench
