/*
 * Fills lines greedily. words_of cuts the text into views of the caller's buffer, and wrap_text
 * places each word on the current line or starts a new one, measuring with text_columns so that
 * multi-byte characters count once.
 */
#include "text_wrap.h"

#include <vector>

namespace velk {

namespace {

// The words of `text`: split at spaces outside brackets.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  int depth = 0;
  std::size_t start = std::string_view::npos;
  // Runs one step past the end, where a pretended space closes the last word. That step breaks
  // even at a nonzero depth, so an unclosed bracket does not lose its text.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    if (c == '[' || c == '<') ++depth;
    if ((c == ']' || c == '>') && depth > 0) --depth;
    const bool breaks = (c == ' ' || c == '\n') && (depth == 0 || i == text.size());
    if (!breaks) {
      if (start == std::string_view::npos) start = i;
    } else if (start != std::string_view::npos) {
      words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    }
  }
  return words;
}

}  // namespace

std::size_t text_columns(std::string_view text) {
  std::size_t columns = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
  }
  return columns;
}

std::string wrap_text(std::string_view text, std::size_t width, std::size_t first_column, std::size_t indent) {
  std::string out;
  std::size_t column = first_column;
  bool line_has_word = false;
  for (const std::string_view word : words_of(text)) {
    const std::size_t columns = text_columns(word);
    // The 1 is the joining space: at width 7, "aaa bbb" takes 3+1+3 and fits, while "ccc" would
    // reach 11. A line's first word is placed without this test, so an overlong word causes no
    // empty line.
    if (line_has_word && column + 1 + columns > width) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
      line_has_word = false;
    }
    if (line_has_word) {
      out += ' ';
      ++column;
    }
    out += word;
    column += columns;
    line_has_word = true;
  }
  return out + '\n';
}

}  // namespace velk
