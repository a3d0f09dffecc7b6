#pragma once

#include "WholeFiles.h"
#include "peers/Process.h"
#include "peers/TempDir.h"

#include <strings.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The curl CLI as an independent client of the peers: it shares no code with ours.
struct CurlResult {
    int exitCode = -1;
    int status = 0;       // the last response's status, 0 if none came
    std::string headers;  // every header block received, as sent
    std::string body;
    std::string output;  // curl's own messages
};

// Runs curl with args and a URL; no user config, no proxy from the environment.
inline CurlResult Curl(const std::vector<std::string>& args, const peers::Environment& extraEnv = {}) {
    peers::TempDir dir;
    std::vector<std::string> argv{"curl", "-q", "-sS", "--max-time", "60", "-D", dir.File("headers"), "-o",
        dir.File("body"), "-w", "\n<status %{http_code}>\n"};
    argv.insert(argv.end(), args.begin(), args.end());
    peers::Environment env{{"http_proxy", ""}, {"https_proxy", ""}, {"HTTPS_PROXY", ""}, {"all_proxy", ""},
        {"ALL_PROXY", ""}, {"no_proxy", ""}};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    const peers::RunResult run = peers::Run(argv, std::chrono::seconds(90), env);
    CurlResult result;
    result.exitCode = run.exitCode;
    result.output = run.output;
    const std::size_t marker = run.output.rfind("\n<status ");
    if (marker != std::string::npos) {
        result.status = std::atoi(run.output.c_str() + marker + 9);
        const std::size_t end = run.output.find(">\n", marker);
        result.output.erase(marker, end == std::string::npos ? std::string::npos : end + 2 - marker);
    }
    result.headers = ReadWholeFile(dir.File("headers"));
    result.body = ReadWholeFile(dir.File("body"));
    return result;
}

// The value of the last occurrence of a header in a header dump, empty if none.
inline std::string HeaderValue(const std::string& headers, const std::string& name) {
    std::string value;
    std::size_t start = 0;
    while (start < headers.size()) {
        std::size_t end = headers.find("\r\n", start);
        if (end == std::string::npos) {
            end = headers.size();
        }
        const std::string line = headers.substr(start, end - start);
        const std::size_t colon = line.find(':');
        if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
            value = line.substr(std::min(line.size(), colon + 2));
        }
        start = end + 2;
    }
    return value;
}
