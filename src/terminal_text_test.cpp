/*
 * Checks both escaping functions against literal byte strings. The table of TerminalCase values
 * feeds one parameterized test of terminal_text, covering kept text, control characters and
 * malformed UTF-8 at the edges of each sequence length. A separate plain test covers printable,
 * which escapes even valid non-ASCII characters.
 */
#include "terminal_text.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

// One input and the exact text expected for it. Both are std::string and not C strings, so that a
// case can hold a NUL byte.
struct TerminalCase {
  // Becomes the last part of the generated test's name, so it must be unique in the table and hold
  // only letters, digits and underscores.
  const char* name;
  std::string input;
  std::string shown;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes. It has to stay in the same namespace as TerminalCase.
void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }

class TerminalText : public testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalText, EscapesControlsAndKeepsPrintableText) {
  EXPECT_EQ(terminal_text(GetParam().input), GetParam().shown);
}

// In the expected strings \\x is the visible escape, while \x is a real byte that must come
// through unchanged. Some literals are split, as in "a\x9B" "b", because a hex escape takes in
// every hex digit after it and would swallow the b. The nul case passes a length of 3, since
// construction from a plain literal would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalText,
    testing::Values(
        TerminalCase{"ascii", "cannot read /tmp/a b: No such file", "cannot read /tmp/a b: No such file"},
        TerminalCase{"utf8_kept", "/home/j\xC3\xB6rg/\xE2\x82\xAC/\xF0\x9F\x98\x80", "/home/j\xC3\xB6rg/\xE2\x82\xAC/\xF0\x9F\x98\x80"},
        TerminalCase{"escape_and_newline", "a\x1B[31mb\nc\td", "a\\x1B[31mb\\x0Ac\\x09d"},
        TerminalCase{"del", "a\x7F", "a\\x7F"},
        TerminalCase{"c1_as_utf8", "zz\xC2\x9B", "zz\\xC2\\x9B"},
        TerminalCase{"c1_first_and_last", "\xC2\x80\xC2\x9F\xC2\xA0", "\\xC2\\x80\\xC2\\x9F\xC2\xA0"},
        TerminalCase{"c1_raw_byte", "a\x9B" "b", "a\\x9Bb"},
        TerminalCase{"truncated_sequence", "a\xE2\x82", "a\\xE2\\x82"},
        TerminalCase{"overlong_slash", "\xC0\xAF", "\\xC0\\xAF"},
        TerminalCase{"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        TerminalCase{"nul", std::string("a\0b", 3), "a\\x00b"},
        // Malformed UTF-8: each bad byte shows as \xNN, and the valid
        // characters around it stay, the byte right after a cut sequence too.
        TerminalCase{"two_byte_lead_then_ascii", "a\xC3" "b", "a\\xC3b"},
        TerminalCase{"two_byte_lead_at_end", "a\xC3", "a\\xC3"},
        TerminalCase{"two_byte_lead_then_a_character", "\xC3\xC3\xB6", "\\xC3\xC3\xB6"},
        TerminalCase{"four_byte_lead_then_ascii", "\xF0" "abc", "\\xF0abc"},
        TerminalCase{"four_byte_lead_short_by_one", "\xF0\x9F\x98" "x", "\\xF0\\x9F\\x98x"},
        TerminalCase{"four_byte_lead_then_a_character", "\xF0\x9F\xE2\x82\xAC", "\\xF0\\x9F\xE2\x82\xAC"},
        TerminalCase{"stray_continuation", "\xC3\xB6\x80\xC3\xB6", "\xC3\xB6\\x80\xC3\xB6"},
        TerminalCase{"overlong_two_byte", "\xC1\xBF", "\\xC1\\xBF"},
        TerminalCase{"overlong_three_byte", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
        TerminalCase{"overlong_four_byte", "\xF0\x80\x80\xAF", "\\xF0\\x80\\x80\\xAF"},
        TerminalCase{"just_past_u10ffff", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        TerminalCase{"lead_f5_past_u10ffff", "\xF5\x80\x80\x80", "\\xF5\\x80\\x80\\x80"},
        TerminalCase{"byte_ff", "a\xFF" "b", "a\\xFFb"},
        // The first valid character of each length is kept, and the last one.
        TerminalCase{"smallest_of_each_length", "\xC2\xA0\xE0\xA0\x80\xF0\x90\x80\x80",
                     "\xC2\xA0\xE0\xA0\x80\xF0\x90\x80\x80"},
        TerminalCase{"u10ffff_kept", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"}),
    [](const testing::TestParamInfo<TerminalCase>& info) { return info.param.name; });

// The backslash case gives \x5C, and the two bytes of one valid character are escaped separately,
// unlike in terminal_text.
TEST(Printable, EscapesEverythingButPrintableAscii) {
  EXPECT_EQ(printable("../etc/passwd"), "../etc/passwd");
  EXPECT_EQ(printable("a\nb\x1b[31m"), "a\\x0Ab\\x1B[31m");
  EXPECT_EQ(printable("a\\b"), "a\\x5Cb");
  EXPECT_EQ(printable("\xC3\xB6"), "\\xC3\\xB6");
}

}  // namespace
}  // namespace velk
