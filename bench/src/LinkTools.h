// The command lines of the downloaders across the emulated link: lists of files, one at a
// time or in parallel, and one large file, each told to trust only the link's CA.
#pragma once

#include <string>
#include <vector>

#include "Tools.h"

namespace bench {

// How a tool fetches a list: CorvanList and CurlList one file after another in one process,
// the parallel ones up to kLinkParallel at once.
enum class ListTool { CorvanList, CorvanParallel, CurlList, CurlParallel, WgetList, Aria2cList };

inline constexpr int kLinkParallel = 16;

struct ListJob {
    std::vector<std::string> urls;
    std::string listFile;   // the same URLs, one a line, for the tools that read a file
    std::string outputDir;  // every file lands here under its own name
    std::string caFile;
    bool https = false;
};

// "corvan, one at a time", "curl -Z --parallel-max 16 --http2", ...
std::string ListToolLabel(ListTool tool, bool https);

// The tool's command for the job, to run with the job's outputDir as its working directory.
std::vector<std::string> ListCommand(ListTool tool, const std::string& corvan, const ListJob& job);

// The large file into output by corvan, curl, wget or aria2c, trusting only caFile.
std::vector<std::string> LargeCommand(
    Tool tool, const std::string& corvan, const std::string& url, const std::string& output, const std::string& caFile);

// The connections of the split cases: corvan --split and aria2c -x -s.
inline constexpr int kLinkSplit = 8;

// "corvan --split 8", "aria2c -x8 -s8 -k1M", "curl".
std::string SplitToolLabel(Tool tool);
// The large file as LargeCommand fetches it, but corvan with --split 8 and aria2c with
// -x8 -s8 -k1M (8 connections, ranges of at least 1 MiB, as corvan's default).
std::vector<std::string> SplitCommand(
    Tool tool, const std::string& corvan, const std::string& url, const std::string& output, const std::string& caFile);

}  // namespace bench
