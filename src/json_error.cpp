#include "json_error.h"

#include <array>
#include <fmt/format.h>
#include <utility>

namespace velk {

namespace {

// The reader's words for what it expected, and ours.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kExpected = {{
    {"string literal", "a string in double quotes"},
    {"'[', '{', or a literal", "a value"},
    {"end of input", "nothing more"},
}};

// The reader's words for what it found, and ours.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kFound = {{
    {"unexpected end of input", "the text ends too early"},
    {"invalid literal", "unexpected text"},
}};

std::string_view after(std::string_view text, std::string_view marker) {
  const std::size_t at = text.find(marker);
  return at == std::string_view::npos ? text : text.substr(at + marker.size());
}

template <std::size_t N>
std::string_view in_our_words(std::string_view words, const std::array<std::pair<std::string_view, std::string_view>, N>& table) {
  for (const auto& [theirs, ours] : table) {
    if (words == theirs) return ours;
  }
  return words;
}

}  // namespace

std::string json_syntax_error(std::string_view what) {
  std::string_view rest = after(what, "] ");  // "[json.exception.parse_error.101] "
  std::string where;
  if (rest.starts_with("parse error at ")) {
    rest.remove_prefix(std::string_view("parse error at ").size());
    const std::size_t colon = rest.find(": ");
    where = fmt::format(" at {}", rest.substr(0, colon));
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 2);
  }
  rest = after(rest, " - ");  // "syntax error while parsing object key - "
  std::string found, last_read, expected;
  while (!rest.empty()) {
    const std::size_t end = rest.find("; ");
    const std::string_view part = rest.substr(0, end);
    if (part.starts_with("last read: ")) {
      last_read = fmt::format(" {}", part.substr(std::string_view("last read: ").size()));
    } else if (part.starts_with("expected ")) {
      expected = fmt::format("; expected {}", in_our_words(part.substr(std::string_view("expected ").size()), kExpected));
    } else {
      found += std::string(in_our_words(part, kFound));
    }
    rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
  }
  if (found != "unexpected text") last_read.clear();  // the text read only helps to show what was unexpected
  return fmt::format("not valid JSON{}: {}{}{}", where, found, last_read, expected);
}

}  // namespace velk
