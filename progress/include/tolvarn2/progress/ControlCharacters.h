// Control characters in texts that come from a server or a URL: none may reach a file
// name or a terminal, where they would move the cursor, retitle the window or hide text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvarn2 {

namespace progress {

// How many bytes at offset at form one control character: a C0 control or DEL (1), a C1
// control written in UTF-8 (2), or a lone byte 0x80-0x9F that is part of no UTF-8
// character, which a terminal set to 8 bits takes for a C1 control (1); 0 for anything else.
std::size_t ControlCharacterLength(std::string_view text, std::size_t at);

// The text with each byte of every control character written as the prefix and two of the
// 16 hex digits given; everything else stays as it is.
std::string ControlsEscaped(std::string_view text, std::string_view prefix, std::string_view hexDigits);

// The text as a terminal may show it, each control byte as "\xHH": "\x1b[31m" for ESC [31m.
inline std::string VisibleText(std::string_view text) { return ControlsEscaped(text, "\\x", "0123456789abcdef"); }

}  // namespace progress

}  // namespace tolvarn2
