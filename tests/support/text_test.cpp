/*
 * Checks the text helpers, mostly through tables whose rows each become a named GoogleTest case,
 * so the parameterised bodies hold little but the comparison. The tables for decoding, trimming
 * and report escaping pair an input with the exact bytes expected back; quoting is checked with
 * literals written in the tests. Non-ASCII input is spelled as byte escapes, so the encoding of
 * the source plays no part.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// Gives `count` replacement characters in a row, three bytes each, so fffd(2) is six bytes.
// Returning a std::string lets the table join it to literals with +.
std::string fffd(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += kFffd;
  return out;
}

// `name` becomes the end of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct Utf8Case {
  const char* name;
  // A row with a NUL needs the sv suffix on its literal: conversion from a plain char pointer
  // would stop at the NUL.
  std::string_view bytes;
  bool valid;
  std::string decoded;  // what decode_lossy must give
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in a failure instead
// of dumping the struct's bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

// Each invalid sequence is replaced by one U+FFFD per maximal invalid subpart,
// so a truncated sequence costs one replacement while bytes that can never
// start a valid sequence (C0, ED A0, F4 90...) cost one each.
const Utf8Case kUtf8Cases[] = {
    {"empty", ""sv, true, ""},
    {"ascii_with_nul", "a\0b"sv, true, std::string("a\0b"sv)},
    {"mixed_valid", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9D\x84\x9E"sv, true, "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9D\x84\x9E"},
    {"lowest_two_byte", "\xC2\x80"sv, true, "\xC2\x80"},
    {"lowest_three_byte", "\xE0\xA0\x80"sv, true, "\xE0\xA0\x80"},
    {"last_before_surrogates", "\xED\x9F\xBF"sv, true, "\xED\x9F\xBF"},
    {"first_after_surrogates", "\xEE\x80\x80"sv, true, "\xEE\x80\x80"},
    {"lowest_four_byte", "\xF0\x90\x80\x80"sv, true, "\xF0\x90\x80\x80"},
    {"highest_code_point", "\xF4\x8F\xBF\xBF"sv, true, "\xF4\x8F\xBF\xBF"},
    {"lone_continuation", "a\x80" "b"sv, false, "a" + fffd(1) + "b"},
    {"two_continuations", "\x80\xBF"sv, false, fffd(2)},
    {"truncated_three_byte_at_end", "abc\xE2\x82"sv, false, "abc" + fffd(1)},
    {"truncated_three_byte_before_ascii", "\xE2\x82" "A"sv, false, fffd(1) + "A"},
    {"truncated_four_byte", "\xF0\x9F\x98"sv, false, fffd(1)},
    {"lead_then_lead", "\xC3\xC3\xA9"sv, false, fffd(1) + "\xC3\xA9"},
    {"overlong_two_byte", "\xC0\xAF"sv, false, fffd(2)},
    {"overlong_three_byte", "\xE0\x80\xAF"sv, false, fffd(3)},
    {"overlong_four_byte", "\xF0\x80\x80\xAF"sv, false, fffd(4)},
    {"surrogate", "\xED\xA0\x80"sv, false, fffd(3)},
    {"above_max_code_point", "\xF4\x90\x80\x80"sv, false, fffd(4)},
    {"lead_f5", "\xF5\x80\x80\x80"sv, false, fffd(4)},
    {"byte_ff", "x\xFFy"sv, false, "x" + fffd(1) + "y"},
};

class Utf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, IsValidUtf8) { EXPECT_EQ(golden::is_valid_utf8(GetParam().bytes), GetParam().valid); }

// In the valid rows `decoded` equals `bytes`, so the same comparison also shows that valid input
// passes through unchanged.
TEST_P(Utf8, DecodeLossyReplacesInvalidSubparts) {
  const std::string decoded = golden::decode_lossy(GetParam().bytes);
  EXPECT_EQ(decoded, GetParam().decoded);
  // Guards the table too: an expected value that is itself malformed would satisfy the comparison
  // above but fail here.
  EXPECT_TRUE(golden::is_valid_utf8(decoded));
}

// The lambda replaces numeric suffixes with row names, giving for example
// Cases/Utf8.IsValidUtf8/surrogate.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8, testing::ValuesIn(kUtf8Cases),
                         [](const testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

struct TrimCase {
  const char* name;
  std::string_view text;
  std::string_view trimmed;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

// White space is removed by whole characters, and only at the ends. In the last row the bytes E2
// 82 AC C2 A0 lose just C2 A0; the AC before them belongs to a character that stays. In the row
// before it, the spaces between two visible characters survive.
const TrimCase kTrimCases[] = {
    {"empty", "", ""},
    {"only_white_space", " \t\r\n\v\f \xC2\x85\xC2\xA0\xE3\x80\x80", ""},
    {"ascii_white_space", " \t\r\n x y \n\t", "x y"},
    {"next_line_u0085", "\xC2\x85x\xC2\x85", "x"},
    {"no_break_space_u00a0", "\xC2\xA0x\xC2\xA0", "x"},
    {"ideographic_space_u3000", "\xE3\x80\x80x\xE3\x80\x80", "x"},
    {"line_separator_u2028", "\xE2\x80\xA8x\xE2\x80\xA9", "x"},
    {"byte_order_mark_kept", "\xEF\xBB\xBFx\xEF\xBB\xBF", "\xEF\xBB\xBFx\xEF\xBB\xBF"},
    {"byte_order_mark_stops_trim", " \xEF\xBB\xBF x \xEF\xBB\xBF ", "\xEF\xBB\xBF x \xEF\xBB\xBF"},
    {"zero_width_space_kept", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
    {"multibyte_text_at_ends_kept", "\xC3\xA9\xC2\xA0 \xE2\x82\xAC", "\xC3\xA9\xC2\xA0 \xE2\x82\xAC"},
    {"multibyte_text_before_trailing_space", "\xE2\x82\xAC\xC2\xA0", "\xE2\x82\xAC"},
};

class Trim : public testing::TestWithParam<TrimCase> {};

TEST_P(Trim, TrimsUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(golden::trim_unicode_whitespace(GetParam().text), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(Cases, Trim, testing::ValuesIn(kTrimCases),
                         [](const testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

// The data pointer must lie two bytes into `text`, past the two leading spaces, which a copy could
// not satisfy. The result is therefore usable only while the input lives.
TEST(TrimUnicodeWhitespace, ReturnsAViewIntoTheInput) {
  const std::string text = "  abc  ";
  const std::string_view trimmed = golden::trim_unicode_whitespace(text);
  EXPECT_EQ(trimmed.data(), text.data() + 2);
  EXPECT_EQ(trimmed, "abc");
}

TEST(QuoteEscaped, EscapesQuotesBackslashesLineBreaksTabsAndControls) {
  EXPECT_EQ(golden::quote_escaped("a\"b\\c\nd\re\tf\x01g\x1F"), R"("a\"b\\c\nd\re\tf\u0001g\u001f")");
  EXPECT_EQ(golden::quote_escaped(""), R"("")");
}

TEST(QuoteEscaped, EscapesDelAndC1Controls) {
  // The input literals are split because a following b, c or d would be read as another hex digit
  // of the escape. C2 9F is U+009F, the last C1 control; C2 A0 is U+00A0, just past the range, and
  // stays as it is.
  EXPECT_EQ(golden::quote_escaped("a\x7F" "b\xC2\x85" "c\xC2\x9F" "d\xC2\xA0"), "\"a\\u007fb\\u0085c\\u009fd\xC2\xA0\"");
}

TEST(QuoteEscaped, KeepsNonAsciiTextAndNulIsEscaped) {
  EXPECT_EQ(golden::quote_escaped("caf\xC3\xA9 \xE2\x82\xAC"), "\"caf\xC3\xA9 \xE2\x82\xAC\"");
  EXPECT_EQ(golden::quote_escaped("a\0b"sv), R"("a\u0000b")");
}

// Output shown in a message may be binary; it must not throw and must come out valid UTF-8.
TEST(QuoteEscaped, ReplacesInvalidUtf8) {
  const std::string quoted = golden::quote_escaped("x\xFFy");
  EXPECT_EQ(quoted, "\"x" + fffd(1) + "y\"");
}

}  // namespace

namespace {

// Backslashes are kept, so the escaping cannot be undone: a literal \x in the input looks like the
// start of an escape.
struct ReportEscapeCase {
  const char* name;
  std::string_view bytes;
  std::string_view escaped;
};

void PrintTo(const ReportEscapeCase& c, std::ostream* os) { *os << c.name; }

// What a report may not hold becomes \xNN; readable text, line feeds, tabs,
// backslashes and valid non-ASCII stay as they are.
const ReportEscapeCase kReportEscapeCases[] = {
    {"readable", "exit code mismatch for list_empty\n  actual: 1\tC:\\x \xE2\x80\x94 \xC3\xA9"sv,
     "exit code mismatch for list_empty\n  actual: 1\tC:\\x \xE2\x80\x94 \xC3\xA9"sv},
    {"escape_and_carriage_return", "\x1B[31mred\r\n"sv, "\\x1b[31mred\\x0d\n"sv},
    {"nul_and_del", "a\0b\x7F"sv, "a\\x00b\\x7f"sv},
    {"invalid_bytes", "\xFF\xC3("sv, "\\xff\\xc3("sv},
    {"truncated_sequence_at_end", "ok\xE2\x82"sv, "ok\\xe2\\x82"sv},
    {"noncharacters", "\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD"sv, "\\xef\\xbf\\xbe\\xef\\xbf\\xbf\xEF\xBF\xBD"sv},
};

class ReportEscapeTest : public testing::TestWithParam<ReportEscapeCase> {};

// Escapes are per byte, unlike the replacements of decode_lossy: the truncated E2 82 gives two
// escapes here but one U+FFFD there.
TEST_P(ReportEscapeTest, KeepsReadableTextAndEscapesTheRest) {
  EXPECT_EQ(golden::escape_for_report(GetParam().bytes), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(Table, ReportEscapeTest, testing::ValuesIn(kReportEscapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
