#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace golden {

// Where two byte strings first differ: the 0-based offset of the first byte
// that differs (or that only the longer one has), and the 1-based line and
// column it stands at, the column counted in bytes.
struct TextPosition {
  std::size_t offset = 0;
  std::size_t line = 1;
  std::size_t column = 1;

  bool operator==(const TextPosition&) const = default;
};

// The first position at which `actual` and `expected` differ; the end of
// both when they are equal.
TextPosition first_difference(std::string_view actual, std::string_view expected);

// How much of each side a mismatch report shows around the first
// difference: whole lines where they fit, and bytes worth at most so many
// characters of escaped text (printable ASCII one each, any other byte four).
inline constexpr std::size_t kLinesBefore = 4;
inline constexpr std::size_t kLinesAfter = 8;
inline constexpr std::size_t kWidthBefore = 128;
inline constexpr std::size_t kWidthAfter = 256;

// The failure report of two byte strings that should be equal, for a person
// reading a test report. It starts with equality_report() of the two (the
// actual first), then gives the first difference, each side rendered line by
// line with every byte visible (render_visible()) and where a final line
// break is missing, and a line diff from expected to actual. Every part is
// cut to the same window around the first difference, with notes saying how
// many bytes are not shown. Valid UTF-8 without control characters other
// than line feeds; the cost is linear in the inputs and the size bounded.
std::string byte_mismatch_report(std::string_view actual, std::string_view expected, std::string_view message);

}  // namespace golden
