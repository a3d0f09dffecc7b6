/*
 * Builds the command lines and labels of the tools for the list, large file and split cases. Every
 * command starts from Start, which puts the tools on equal terms, and then gets the options and
 * URLs of its case. Labels and commands take their counts from the same constants, so a changed
 * count reaches both.
 */
#include "LinkTools.h"

namespace bench {
namespace {

const std::string kParallel = std::to_string(kLinkParallel);
const std::string kSplit = std::to_string(kLinkSplit);

// Inserted after argv[0]: no tool reads a configuration of the user's (corvan has none), and
// each trusts the link's CA alone.
std::vector<std::string> Start(Tool tool, const std::string& corvan, const std::string& caFile) {
    switch (tool) {
        case Tool::Corvan:
            return {corvan, "-q", "--overwrite", "--direct", "--cacert", caFile};
        case Tool::Curl:
            // curl heeds -q only as its first argument, where it skips the user's curlrc; -s is
            // what silences it, and -S brings error messages back. -f makes an HTTP error a
            // failing exit.
            return {"curl", "-q", "-s", "-S", "-f", "--noproxy", "*", "--cacert", caFile};
        case Tool::Wget:
            return {"wget", "--no-config", "-q", "--no-proxy", "--ca-certificate=" + caFile};
        case Tool::Aria2c:
            // Without these, aria2c could save under another name when the file exists, and the
            // check would look in the wrong place. Turning allocation off keeps the time of
            // reserving disk space out of the measurement.
            return {"aria2c", "--no-conf", "-q", "--no-proxy", "--file-allocation=none", "--allow-overwrite=true",
                "--auto-file-renaming=false", "--ca-certificate=" + caFile};
        // Named one by one, without a default, so that a compiler can warn when Tool gains a
        // value.
        case Tool::Cat:
        case Tool::Dialog:
        case Tool::LibcurlDirect:
        case Tool::WindowFloor:
            break;
    }
    return {};
}

void Append(std::vector<std::string>& argv, const std::vector<std::string>& more) {
    argv.insert(argv.end(), more.begin(), more.end());
}

}  // namespace

std::string ListToolLabel(ListTool tool, bool https) {
    switch (tool) {
        case ListTool::CorvanList:
            return "corvan, one at a time";
        case ListTool::CorvanParallel:
            return "corvan --parallel " + kParallel;
        case ListTool::CurlList:
            return "curl, one at a time";
        case ListTool::CurlParallel:
            // Must match ListCommand, which adds --http2 for HTTPS only.
            return "curl -Z --parallel-max " + kParallel + (https ? " --http2" : "");
        case ListTool::WgetList:
            return "wget -i";
        case ListTool::Aria2cList:
            return "aria2c -i -j" + kParallel;
    }
    return "?";
}

std::vector<std::string> ListCommand(ListTool tool, const std::string& corvan, const ListJob& job) {
    std::vector<std::string> argv;
    switch (tool) {
        case ListTool::CorvanList:
        case ListTool::CorvanParallel:
            argv = Start(Tool::Corvan, corvan, job.caFile);
            if (tool == ListTool::CorvanParallel) Append(argv, {"--parallel", kParallel});
            // No output option is given: the files go to the working folder, which the caller must
            // set to the output folder.
            Append(argv, job.urls);
            break;
        case ListTool::CurlList:
        case ListTool::CurlParallel:
            argv = Start(Tool::Curl, corvan, job.caFile);
            // Saves each URL under its last path part, as -O would for a single one.
            Append(argv, {"--output-dir", job.outputDir, "--remote-name-all"});
            if (tool == ListTool::CurlParallel) {
                Append(argv, {"-Z", "--parallel-max", kParallel});
                if (job.https) argv.push_back("--http2");
            }
            Append(argv, job.urls);
            break;
        case ListTool::WgetList:
            argv = Start(Tool::Wget, corvan, job.caFile);
            Append(argv, {"-P", job.outputDir, "-i", job.listFile});
            break;
        case ListTool::Aria2cList:
            argv = Start(Tool::Aria2c, corvan, job.caFile);
            Append(argv, {"-j" + kParallel, "-d", job.outputDir, "-i", job.listFile});
            break;
    }
    return argv;
}

std::vector<std::string> LargeCommand(Tool tool, const std::string& corvan, const std::string& url,
    const std::string& output, const std::string& caFile) {
    std::vector<std::string> argv = Start(tool, corvan, caFile);
    switch (tool) {
        case Tool::Corvan:
        case Tool::Curl:
            Append(argv, {"-o", output, url});
            break;
        case Tool::Wget:
            Append(argv, {"-O", output, url});
            break;
        case Tool::Aria2c: {
            // aria2c takes -o relative to -d, so the path is cut at its last slash:
            // "/tmp/out/large.bin" becomes "/tmp/out" and "large.bin".
            const std::size_t slash = output.rfind('/');
            Append(argv, {"-x1", "-s1", "-d", output.substr(0, slash), "-o", output.substr(slash + 1), url});
            break;
        }
        case Tool::Cat:
        case Tool::Dialog:
        case Tool::LibcurlDirect:
        case Tool::WindowFloor:
            break;
    }
    return argv;
}

std::string SplitToolLabel(Tool tool) {
    switch (tool) {
        case Tool::Corvan:
            return "corvan --split " + kSplit;
        case Tool::Aria2c:
            return "aria2c -x" + kSplit + " -s" + kSplit + " -k1M";
        default:
            return ToolName(tool);
    }
}

std::vector<std::string> SplitCommand(Tool tool, const std::string& corvan, const std::string& url,
    const std::string& output, const std::string& caFile) {
    std::vector<std::string> argv = Start(tool, corvan, caFile);
    switch (tool) {
        case Tool::Corvan:
            Append(argv, {"--split", kSplit, "-o", output, url});
            return argv;
        case Tool::Aria2c: {
            const std::size_t slash = output.rfind('/');
            // -k1M lowers the smallest piece aria2c will split off; its larger default could leave
            // a 64 MiB file on fewer connections than asked for.
            Append(argv, {"-x" + kSplit, "-s" + kSplit, "-k1M", "-d", output.substr(0, slash), "-o",
                             output.substr(slash + 1), url});
            return argv;
        }
        default:
            // curl has no split options here and runs exactly as in the large file case.
            return LargeCommand(tool, corvan, url, output, caFile);
    }
}

}  // namespace bench
