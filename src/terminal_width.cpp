/*
 * Chooses a column count for help. help_width_of gathers the facts about a descriptor and passes
 * them to help_width, which decides from its arguments alone and so can be tested without a
 * terminal.
 */
#include "terminal_width.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace velk {

namespace {

std::optional<std::size_t> positive_number(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view digits(text);
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole string must be a number that fits: "100x" stops early, "-5" has no unsigned reading,
  // and zero counts as unset.
  if (error != std::errc() || end != digits.data() + digits.size() || value == 0) return std::nullopt;
  return value;
}

}  // namespace

std::size_t help_width(bool is_terminal, const char* columns, std::optional<std::size_t> terminal_columns) {
  std::size_t width = positive_number(columns).value_or(terminal_columns.value_or(kDefaultHelpWidth));
  if (!is_terminal) width = std::min(width, kDefaultHelpWidth);
  // Applied last, so the minimum also holds for a small COLUMNS: "5" gives 20.
  return std::max(width, kMinHelpWidth);
}

std::size_t help_width_of(int fd, const char* columns) {
  const bool is_terminal = fd >= 0 && ::isatty(fd) == 1;
  std::optional<std::size_t> terminal_columns;
  winsize size{};
  // A column count of 0 means the terminal does not know its size, so it is treated as absent.
  if (is_terminal && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) terminal_columns = size.ws_col;
  return help_width(is_terminal, columns, terminal_columns);
}

}  // namespace velk
