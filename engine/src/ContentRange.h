// The first byte position of a Content-Range value ("bytes 100-199/200"), RFC 9110 14.4.
#pragma once

#include <optional>
#include <string_view>

#include "platform/win32.h"

namespace engine {
std::optional<ULONGLONG> ContentRangeStart(std::string_view value);
}
