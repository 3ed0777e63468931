/*
 * Turns a RapidJSON error code and byte offset into one sentence with line and column.
 */
#include "json_error.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace velk {

std::string text_position(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t newline = before.rfind('\n');
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  return fmt::format("line {}, column {}", line, before.size() - line_start + 1);
}

std::string json_syntax_error(std::string_view text, rapidjson::ParseErrorCode code, std::size_t offset) {
  std::string_view reason = rapidjson::GetParseError_En(code);
  if (reason.ends_with('.')) reason.remove_suffix(1);
  // Keeps front() below off an empty reason.
  if (reason.empty()) return fmt::format("not valid JSON at {}", text_position(text, offset));
  // Mid-sentence after the colon.
  const char first = static_cast<char>(std::tolower(static_cast<unsigned char>(reason.front())));
  return fmt::format("not valid JSON at {}: {}{}", text_position(text, offset), first, reason.substr(1));
}

}  // namespace velk
