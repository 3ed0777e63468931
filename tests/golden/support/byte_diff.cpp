#include "byte_diff.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "assertions.h"
#include "line_diff.h"
#include "text.h"

namespace golden {

namespace {

constexpr std::string_view kIndent = "  ";
// What a report shows of one side: bytes [begin, end). Both sides share
// `begin`, since they are the same before the first difference.
struct Side {
  std::string_view name;
  std::string_view bytes;
  std::size_t begin = 0;
  std::size_t end = 0;

  std::string_view shown() const { return bytes.substr(begin, end - begin); }
  std::size_t after() const { return bytes.size() - end; }
  bool shows_end() const { return end == bytes.size(); }
};

// The most characters a byte takes in a report: in the quoted form of
// equality_report() every byte but printable ASCII may become an escape like
// \xFF. Windows are measured in it, so binary output gives no bigger report
// than text.
std::size_t report_width(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x7F ? 1 : 4;
}

// Where the shown part starts: kLinesBefore whole lines before the line of
// `offset`, as far as kWidthBefore allows.
std::size_t window_begin(std::string_view bytes, std::size_t offset) {
  std::size_t begin = offset, width = 0, line_starts = 0;
  while (begin > 0) {
    const char c = bytes[begin - 1];
    if (c == '\n' && ++line_starts > kLinesBefore) return begin;
    width += report_width(c);
    if (width > kWidthBefore) break;
    --begin;
  }
  // At the start of the text there is no character to cut.
  return begin == 0 ? 0 : forward_to_character(bytes, begin, offset);
}

// Where the shown part of one side ends: after the line of `offset` and
// kLinesAfter more, as far as kWidthAfter allows.
std::size_t window_end(std::string_view bytes, std::size_t offset) {
  std::size_t end = offset, width = 0, line_ends = 0;
  while (end < bytes.size()) {
    const char c = bytes[end];
    width += report_width(c);
    if (width > kWidthAfter) break;
    ++end;
    if (c == '\n' && ++line_ends > kLinesAfter) return end;
  }
  return end == bytes.size() ? end : back_to_character(bytes, end, offset);
}

std::string before_note(std::size_t before) { return fmt::format("… {} before not shown …", byte_count(before)); }

std::string after_note(const Side& side) { return fmt::format("… {} after not shown …", byte_count(side.after())); }

std::string after_note(const Side& actual, const Side& expected) {
  return fmt::format("… {} of {} and {} of {} after not shown …", byte_count(actual.after()), actual.name,
                     byte_count(expected.after()), expected.name);
}

std::string no_break_marker(std::string_view names) { return fmt::format("\\ no line break at end of {}", names); }

void append_line(std::string& report, std::string_view line) {
  report += '\n';
  report += kIndent;
  report += line;
}

// Says that the lines of equality_report() show only the window.
void append_cut_notes(std::string& report, const Side& actual, const Side& expected) {
  if (actual.begin > 0) report += '\n' + before_note(actual.begin);
  if (!actual.shows_end() || !expected.shows_end()) report += '\n' + after_note(actual, expected);
}

std::string describe(const TextPosition& first, const Side& actual, const Side& expected) {
  if (actual.bytes == expected.bytes) return "no byte differs";
  std::string text =
      fmt::format("first difference at byte {} (line {}, column {})", first.offset, first.line, first.column);
  if (first.offset == actual.bytes.size()) text += fmt::format(": {} ends there", actual.name);
  if (first.offset == expected.bytes.size()) text += fmt::format(": {} ends there", expected.name);
  return text;
}

std::size_t digit_count(std::size_t number) { return fmt::formatted_size("{}", number); }

void append_side(std::string& report, const Side& side, std::size_t first_line) {
  report += fmt::format("\n{}, {}:", side.name, byte_count(side.bytes.size()));
  const std::vector<TextLine> lines = split_lines(side.shown());
  if (lines.empty()) append_line(report, "(empty)");
  if (side.begin > 0) append_line(report, before_note(side.begin));
  const std::size_t width = digit_count(first_line + std::max<std::size_t>(lines.size(), 1) - 1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string text = render_visible(lines[i].text);
    append_line(report, fmt::format("{:>{}} |{}{}", first_line + i, width, text.empty() ? "" : " ", text));
  }
  if (!side.shows_end()) {
    append_line(report, after_note(side));
  } else if (!lines.empty() && !lines.back().has_break) {
    append_line(report, no_break_marker(side.name));
  }
}

// The sides whose real last line `line` is, when it lacks a line break; a
// line cut short by the window says nothing about the end of its side.
std::string unbroken_ends(const DiffLine& line, const Side& actual, const Side& expected) {
  if (line.line.has_break) return {};
  const bool of_expected = line.kind != DiffKind::added && expected.shows_end();
  const bool of_actual = line.kind != DiffKind::removed && actual.shows_end();
  if (of_expected && of_actual) return fmt::format("{} and {}", expected.name, actual.name);
  if (of_expected) return std::string(expected.name);
  if (of_actual) return std::string(actual.name);
  return {};
}

constexpr char kDiffSign[] = {' ', '-', '+'};  // by DiffKind

void append_diff(std::string& report, const Side& actual, const Side& expected) {
  report += fmt::format("\ndiff, - {} + {}:", expected.name, actual.name);
  if (actual.begin > 0) append_line(report, before_note(actual.begin));
  const std::vector<TextLine> expected_lines = split_lines(expected.shown());
  const std::vector<TextLine> actual_lines = split_lines(actual.shown());
  for (const DiffLine& line : diff_lines(expected_lines, actual_lines)) {
    append_line(report, kDiffSign[static_cast<int>(line.kind)] + render_visible(line.line.text));
    if (const std::string ends = unbroken_ends(line, actual, expected); !ends.empty()) {
      append_line(report, no_break_marker(ends));
    }
  }
  if (!actual.shows_end() || !expected.shows_end()) append_line(report, after_note(actual, expected));
}

}  // namespace

TextPosition first_difference(std::string_view actual, std::string_view expected) {
  const std::size_t common = std::min(actual.size(), expected.size());
  const std::size_t offset =
      static_cast<std::size_t>(std::mismatch(actual.begin(), actual.begin() + common, expected.begin()).first -
                               actual.begin());
  const std::string_view before = actual.substr(0, offset);
  const std::size_t last_break = before.rfind('\n');
  const std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
  return {offset, 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')),
          offset - line_start + 1};
}

std::string byte_mismatch_report(std::string_view actual, std::string_view expected, std::string_view message) {
  const TextPosition first = first_difference(actual, expected);
  const std::size_t begin = window_begin(actual, first.offset);
  const Side actual_side{"actual", actual, begin, window_end(actual, first.offset)};
  const Side expected_side{"expected", expected, begin, window_end(expected, first.offset)};
  const std::size_t first_line =
      first.line - static_cast<std::size_t>(std::count(actual.begin() + begin, actual.begin() + first.offset, '\n'));

  std::string report =
      equality_report(std::string(actual_side.shown()), std::string(expected_side.shown()), message);
  append_cut_notes(report, actual_side, expected_side);
  report += '\n' + describe(first, actual_side, expected_side);
  append_side(report, actual_side, first_line);
  append_side(report, expected_side, first_line);
  append_diff(report, actual_side, expected_side);
  // The gtest printer adds the text unescaped after the quoted form when it is
  // valid UTF-8, tabs and carriage returns included.
  return report_safe(report);
}

}  // namespace golden
