#pragma once

#include "peers/FaultServer.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace peers {

std::string LowerCase(std::string_view text);
// The usual reason phrase of a status code; "Status" for codes without one.
std::string ReasonPhrase(int status);
// A request line and header lines (without the blank line that ends them); false if malformed.
bool ParseRequestHead(std::string_view head, HttpRequest& request);
// Plain decimal digits only, no sign, no blanks.
bool ParseDecimal(std::string_view text, std::size_t& value);

}  // namespace peers
