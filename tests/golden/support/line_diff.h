#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace golden {

// One line of a text: its bytes up to the line feed, and whether a line feed
// ended it (only the last line of a text can lack one). A carriage return
// before the line feed stays in `text`.
struct TextLine {
  std::string_view text;
  bool has_break = true;

  bool operator==(const TextLine&) const = default;
};

// The lines of `bytes`, viewing into it. An empty text has no lines; a text
// ending with a line feed has no empty line after it.
std::vector<TextLine> split_lines(std::string_view bytes);

enum class DiffKind { common, removed, added };

struct DiffLine {
  DiffKind kind;
  TextLine line;

  bool operator==(const DiffLine&) const = default;
};

// Above this many pairs of lines to compare, diff_lines gives up looking for
// common lines between the first and last change, so its cost stays bounded.
inline constexpr std::size_t kMaxDiffPairs = std::size_t{1} << 16;

// An edit script from `expected` to `actual`: every line of `expected` as
// common or removed and every line of `actual` as common or added, each in
// order; in each change the removed lines come before the added ones. The
// common lines are a longest common subsequence, unless the lines between
// the common beginning and end form more than kMaxDiffPairs pairs; then those
// are all removed and added.
std::vector<DiffLine> diff_lines(std::span<const TextLine> expected, std::span<const TextLine> actual);

}  // namespace golden
