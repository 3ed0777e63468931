#include "terminal_text.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

struct TerminalCase {
  const char* name;
  std::string input;
  std::string shown;
};

void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }

class TerminalText : public testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalText, EscapesControlsAndKeepsPrintableText) {
  EXPECT_EQ(terminal_text(GetParam().input), GetParam().shown);
}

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
        TerminalCase{"nul", std::string("a\0b", 3), "a\\x00b"}),
    [](const testing::TestParamInfo<TerminalCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velk
