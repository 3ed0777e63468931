#pragma once

#include <cstddef>
#include <optional>

namespace velk {

// The widest help page when none is asked for: what fits any terminal.
inline constexpr std::size_t kDefaultHelpWidth = 80;

// How wide help may print on standard output. On a terminal: COLUMNS when
// it is a positive number, else the terminal's own width, else 80. Not on a
// terminal (a file, a pipe): the same but never more than 80, so what is
// saved or piped reads anywhere. Never under kMinHelpWidth.
inline constexpr std::size_t kMinHelpWidth = 20;
std::size_t help_width(bool is_terminal, const char* columns, std::optional<std::size_t> terminal_columns);

// help_width for descriptor `fd`, asking the terminal for its size.
std::size_t help_width_of(int fd, const char* columns);

}  // namespace velk
