/*
 * Splits texts into lines that view the caller's bytes, and writes an edit script between two
 * lists of such lines. diff_lines strips the common head and tail, then gives the middle to a
 * table search or, when it is too large, removes and adds it whole. All helpers append to one
 * script, so the order of the calls is the order of the output.
 */
#include "line_diff.h"

#include <algorithm>
#include <cstdint>

namespace golden {

namespace {

using Lines = std::span<const TextLine>;

void append_all(std::vector<DiffLine>& script, DiffKind kind, Lines lines) {
  for (const TextLine& line : lines) script.push_back({kind, line});
}

// Dividing avoids an overflowing product, and the empty test avoids dividing by zero. With 1000
// actual lines the quotient is 65, so 66 expected lines are too many.
bool too_many_pairs(Lines expected, Lines actual) {
  return !actual.empty() && expected.size() > kMaxDiffPairs / actual.size();
}

// Longest common subsequence by dynamic programming over the suffixes:
// lengths[i * width + j] is the length for expected[i..] and actual[j..].
void append_lcs_script(std::vector<DiffLine>& script, Lines expected, Lines actual) {
  const std::size_t width = actual.size() + 1;
  // The extra row and column stand for empty suffixes and stay 0, so reading i + 1 or j + 1 needs
  // no bounds check.
  std::vector<std::uint32_t> lengths((expected.size() + 1) * width, 0);
  const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return lengths[i * width + j]; };
  for (std::size_t i = expected.size(); i-- > 0;) {
    for (std::size_t j = actual.size(); j-- > 0;) {
      at(i, j) = expected[i] == actual[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  std::size_t i = 0, j = 0;
  while (i < expected.size() && j < actual.size()) {
    if (expected[i] == actual[j]) {
      script.push_back({DiffKind::common, expected[i]});
      ++i, ++j;
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      // Removing first on ties puts a change's removed lines before its added ones.
      script.push_back({DiffKind::removed, expected[i++]});
    } else {
      script.push_back({DiffKind::added, actual[j++]});
    }
  }
  // One side is used up here, so at most one of these calls adds lines.
  append_all(script, DiffKind::removed, expected.subspan(i));
  append_all(script, DiffKind::added, actual.subspan(j));
}

}  // namespace

std::vector<TextLine> split_lines(std::string_view bytes) {
  std::vector<TextLine> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back({bytes, false});
      break;
    }
    lines.push_back({bytes.substr(0, end), true});
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<DiffLine> diff_lines(Lines expected, Lines actual) {
  std::size_t head = 0;
  while (head < expected.size() && head < actual.size() && expected[head] == actual[head]) ++head;
  std::size_t tail = 0;
  // Subtracting head keeps a line from counting twice: for a, a against a, head is 1 and tail
  // stays 0, leaving one removed line.
  while (tail < expected.size() - head && tail < actual.size() - head &&
         expected[expected.size() - 1 - tail] == actual[actual.size() - 1 - tail]) {
    ++tail;
  }
  const Lines expected_middle = expected.subspan(head, expected.size() - head - tail);
  const Lines actual_middle = actual.subspan(head, actual.size() - head - tail);

  std::vector<DiffLine> script;
  append_all(script, DiffKind::common, expected.first(head));
  if (too_many_pairs(expected_middle, actual_middle)) {
    append_all(script, DiffKind::removed, expected_middle);
    append_all(script, DiffKind::added, actual_middle);
  } else {
    append_lcs_script(script, expected_middle, actual_middle);
  }
  append_all(script, DiffKind::common, expected.last(tail));
  return script;
}

}  // namespace golden
