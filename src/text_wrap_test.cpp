// Help text broken into lines that fit: at spaces, never inside [...] or
// <...>, a long word alone, columns counted in characters.

#include "text_wrap.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

// The arguments of wrap_text and the exact output, including the final newline that even empty
// text gets.
struct WrapCase {
  const char* name;
  const char* text;
  std::size_t width, first_column, indent;
  const char* expected;
};

// In keeps_brackets_together, "Usage: velk" fills 11 columns and the 10-column bracket group would
// reach 22, over the width of 20, so the group moves whole to the next line.
// counts_characters_not_bytes has 9 characters in 11 bytes and would break if bytes were counted.
const WrapCase kWrapCases[] = {
    {"fits", "one two three", 80, 0, 0, "one two three\n"},
    {"fills_to_the_width", "aaa bbb ccc", 7, 0, 0, "aaa bbb\nccc\n"},
    {"indents_the_lines_after_the_first", "aa bb cc", 8, 4, 4, "aa\n    bb\n    cc\n"},
    {"keeps_a_long_word_whole", "a verylongword b", 5, 0, 0, "a\nverylongword\nb\n"},
    {"keeps_brackets_together", "Usage: velk [-C <dir>] live", 20, 0, 2, "Usage: velk\n  [-C <dir>] live\n"},
    {"counts_characters_not_bytes", "j\xC3\xB6rg j\xC3\xB6rg", 9, 0, 0, "j\xC3\xB6rg j\xC3\xB6rg\n"},
    {"joins_runs_of_spaces_and_newlines", "a  b\nc", 80, 0, 0, "a b c\n"},
    {"empty", "", 80, 0, 0, "\n"},
};

class Wrap : public testing::TestWithParam<WrapCase> {};

TEST_P(Wrap, BreaksAsExpected) {
  const WrapCase& c = GetParam();
  EXPECT_EQ(wrap_text(c.text, c.width, c.first_column, c.indent), c.expected);
}

// Names must be unique and limited to letters, digits and underscores to form valid test names.
INSTANTIATE_TEST_SUITE_P(Cases, Wrap, testing::ValuesIn(kWrapCases),
                         [](const testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk
