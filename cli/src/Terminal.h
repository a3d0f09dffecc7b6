// The terminal corvan talks to: questions, passwords without echo, and its output.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

bool IsTerminal(int fd);
// The width of the terminal on fd; 80 when it tells none.
std::size_t TerminalColumns(int fd);

// Writes all of text, retrying after interruptions; errno when fd is gone, else 0. Messages
// to the terminal ignore it.
int WriteAll(int fd, std::string_view text);

// Reads one line from the terminal fd, without its line break. None at the end of
// input, or as soon as cancelFd becomes readable.
std::optional<std::string> ReadTerminalLine(int fd, int cancelFd);

// Shows question on standard error and reads the answer from standard input, with echo
// off when asked (restored afterwards, whatever happens).
std::optional<std::string> Ask(std::string_view question, bool echo, int cancelFd);

}  // namespace cli
