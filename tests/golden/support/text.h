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

// `bytes` on one line with every byte visible and unambiguous: backslash as
// \\, line feed, carriage return and tab as \n, \r, \t, other C0 control
// bytes and DEL as \x1b-style lower-case hex, C1 controls as \u0085-style,
// each byte that is not part of valid UTF-8 as \xff-style; any other valid
// UTF-8 as is. The result is valid UTF-8 without control characters.
std::string render_visible(std::string_view bytes);

// `text` made fit for a test report (XML and JSON): as render_visible, but
// line feeds and backslashes stay as they are, so text that is already
// escaped keeps its form and its lines. The noncharacters U+FFFE and U+FFFF,
// which XML does not allow, become \ufffe and \uffff.
std::string report_safe(std::string_view text);

// Which end of a long text an excerpt shows: the start of a report, the
// end of a stream (where a failing tool says why).
enum class ExcerptEnd { head, tail };
inline constexpr std::size_t kExcerptBytes = 4096;

// `<label>: "<text>"` with `bytes` decoded and quote_escaped, at most
// kExcerptBytes of them (cut between characters), noting what it leaves
// out: `<label> (12 earlier bytes not shown): "…"`, or `later` for a head.
std::string labelled_excerpt(std::string_view label, std::string_view bytes, ExcerptEnd end);

// A cut of `bytes` at `at`, moved forward past the continuation bytes of a
// character it splits, but not beyond `limit`.
std::size_t forward_to_character(std::string_view bytes, std::size_t at, std::size_t limit);
// The same, moved back to the start of the character, but not below `limit`.
std::size_t back_to_character(std::string_view bytes, std::size_t at, std::size_t limit);

// "1 byte", "12 bytes".
std::string byte_count(std::size_t count);

inline bool contains(std::string_view text, std::string_view fragment) {
  return text.find(fragment) != std::string_view::npos;
}

}  // namespace golden
