#pragma once

#include <string>

namespace bench {

// Empty when both files hold the same bytes; otherwise what differs (size or first offset).
std::string CompareFiles(const std::string& expected, const std::string& actual);

}  // namespace bench
