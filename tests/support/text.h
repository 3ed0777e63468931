#pragma once

#include <string>
#include <string_view>

namespace golden {

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing each maximal invalid subpart with
// U+FFFD, so the result is always valid UTF-8.
std::string decode_lossy(std::string_view bytes);

// `text` (valid UTF-8) without the characters of the Unicode White_Space
// property at either end. A byte-order mark is not white space.
std::string_view trim_unicode_whitespace(std::string_view text);

// `text` as a double-quoted string with quotes, backslashes, line breaks, tabs
// and other control characters escaped, for showing output in a message.
std::string quote_escaped(std::string_view text);

// `bytes` made safe for a test report (XML or JSON) without changing
// readable text: control bytes other than line feed and tab, DEL, the
// noncharacters U+FFFE and U+FFFF and every byte that is not UTF-8 become
// \xNN escapes.
std::string escape_for_report(std::string_view bytes);

inline bool contains(std::string_view text, std::string_view fragment) {
  return text.find(fragment) != std::string_view::npos;
}

}  // namespace golden
