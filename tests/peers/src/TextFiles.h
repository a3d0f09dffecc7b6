#pragma once

#include <optional>
#include <string>
#include <vector>

namespace peers {

std::optional<std::string> ReadTextFile(const std::string& path);
bool WriteTextFile(const std::string& path, const std::string& content);
std::vector<std::string> SplitLines(const std::string& text);
// The last lines of a log, for error messages.
std::string LogTail(const std::string& path, std::size_t lines = 20);

}  // namespace peers
