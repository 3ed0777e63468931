/*
 * Checks the UTF-8, trimming, escaping and excerpt helpers, mostly by running tables of byte
 * sequences against expected results. Each table is an array of structs that feeds one
 * parameterised suite, whose test names come from the struct's name field and whose failure output
 * goes through a PrintTo overload. Single tests cover what a table can't state, such as a view
 * pointing into its input or a property that holds for all 256 byte values. Expected values are
 * spelled out as bytes, so the tests don't depend on the source file's encoding.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

// U+FFFD in UTF-8, three bytes. As a constexpr it is ready before kUtf8Cases is built at start-up,
// which calls fffd().
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// Builds the expected run of replacement characters: fffd(2) is six bytes, and a count of zero
// gives an empty string.
std::string fffd(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += kFffd;
  return out;
}

// The names become parts of test names, so they must be unique within the table and hold only
// letters, digits and underscores.
struct Utf8Case {
  const char* name;
  // Given as a sv literal in the table, so that a NUL inside counts towards the length instead of
  // ending the text.
  std::string_view bytes;
  bool valid;
  // E2 82 before "A" is the start of a possible character, so the two bytes cost one U+FFFD. In ED
  // A0 80 the A0 can't follow ED, so each of the three bytes costs one.
  std::string decoded;  // what decode_lossy must give
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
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

// One fixture for both tests below, so each row checks the validator and the decoder on the same
// bytes.
class Utf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, IsValidUtf8) { EXPECT_EQ(golden::is_valid_utf8(GetParam().bytes), GetParam().valid); }

TEST_P(Utf8, DecodeLossyReplacesInvalidSubparts) {
  const std::string decoded = golden::decode_lossy(GetParam().bytes);
  EXPECT_EQ(decoded, GetParam().decoded);
  // Ties the two functions together: whatever went in, the decoder's output must satisfy the
  // validator.
  EXPECT_TRUE(golden::is_valid_utf8(decoded));
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8, testing::ValuesIn(kUtf8Cases),
                         [](const testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

struct TrimCase {
  const char* name;
  std::string_view text;
  // Expected rest of the text. White space between other characters stays, as in "x y".
  std::string_view trimmed;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

// These rows hold no NUL, so plain literals are enough. U+200B and U+FEFF lack the White_Space
// property, so they stay and also shield any space on their inner side. The rows with multibyte
// text at the ends catch a trim that looks at single bytes instead of whole characters.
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

TEST(TrimUnicodeWhitespace, ReturnsAViewIntoTheInput) {
  const std::string text = "  abc  ";
  const std::string_view trimmed = golden::trim_unicode_whitespace(text);
  // Two leading spaces are skipped without a copy, so the result is usable only as long as the
  // input string lives.
  EXPECT_EQ(trimmed.data(), text.data() + 2);
  EXPECT_EQ(trimmed, "abc");
}

TEST(QuoteEscaped, EscapesQuotesBackslashesLineBreaksTabsAndControls) {
  EXPECT_EQ(golden::quote_escaped("a\"b\\c\nd\re\tf\x01g\x1F"), R"("a\"b\\c\nd\re\tf\u0001g\u001f")");
  EXPECT_EQ(golden::quote_escaped(""), R"("")");
}

TEST(QuoteEscaped, EscapesDelAndC1Controls) {
  // The literals are split because a hex escape takes every hex digit that follows, and "b", "c"
  // and "d" are hex digits. U+00A0 is the first character after the C1 range and stays as it is.
  EXPECT_EQ(golden::quote_escaped("a\x7F" "b\xC2\x85" "c\xC2\x9F" "d\xC2\xA0"), "\"a\\u007fb\\u0085c\\u009fd\xC2\xA0\"");
}

TEST(QuoteEscaped, KeepsNonAsciiTextAndNulIsEscaped) {
  EXPECT_EQ(golden::quote_escaped("caf\xC3\xA9 \xE2\x82\xAC"), "\"caf\xC3\xA9 \xE2\x82\xAC\"");
  // Without the sv suffix the argument would end at the NUL and the test would see only "a".
  EXPECT_EQ(golden::quote_escaped("a\0b"sv), R"("a\u0000b")");
}

// Output shown in a message may be binary; it must not throw and must come out valid UTF-8.
TEST(QuoteEscaped, ReplacesInvalidUtf8) {
  // FF becomes U+FFFD here, while render_visible would show it as \xff.
  const std::string quoted = golden::quote_escaped("x\xFFy");
  EXPECT_EQ(quoted, "\"x" + fffd(1) + "y\"");
}

// One input with two expected outputs. They differ where the input has line feeds or backslashes,
// which only render_visible escapes.
struct RenderCase {
  const char* name;
  std::string_view bytes;
  std::string_view visible;  // render_visible
  std::string_view safe;     // report_safe
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

// Unlike decode_lossy, which gives one U+FFFD for the cut-off E2 82, both renderings give one
// escape per byte: \xe2\x82. In C3 followed by "(", only C3 is escaped, since "(" is valid by
// itself.
const RenderCase kRenderCases[] = {
    {"plain_ascii", "ID STATE", "ID STATE", "ID STATE"},
    {"line_feed", "a\nb", R"(a\nb)", "a\nb"},
    {"carriage_return_and_tab", "a\r\tb", R"(a\r\tb)", R"(a\r\tb)"},
    {"backslash", R"(a\b)", R"(a\\b)", R"(a\b)"},
    // A literal backslash-x in the text must not read like an escaped byte.
    {"text_that_looks_escaped", R"(\x1b)", R"(\\x1b)", R"(\x1b)"},
    {"nul_esc_and_del", "\0\x1b[m\x7f"sv, R"(\x00\x1b[m\x7f)", R"(\x00\x1b[m\x7f)"},
    {"invalid_bytes_one_escape_each", "a\xFF\xC3(\xE2\x82", R"(a\xff\xc3(\xe2\x82)", R"(a\xff\xc3(\xe2\x82)"},
    {"lone_continuation_and_surrogate", "\x80\xED\xA0\x80", R"(\x80\xed\xa0\x80)", R"(\x80\xed\xa0\x80)"},
    {"valid_utf8_kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E",
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E"},
    {"c1_controls", "a\xC2\x85" "b\xC2\x9F" "c\xC2\xA0", "a\\u0085b\\u009fc\xC2\xA0", "a\\u0085b\\u009fc\xC2\xA0"},
    // XML allows no U+FFFE or U+FFFF; U+FFFD stays.
    {"noncharacters", "\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "\\ufffe\\uffff\xEF\xBF\xBD", "\\ufffe\\uffff\xEF\xBF\xBD"},
};

class Render : public testing::TestWithParam<RenderCase> {};

TEST_P(Render, RenderVisible) { EXPECT_EQ(golden::render_visible(GetParam().bytes), GetParam().visible); }

TEST_P(Render, ReportSafe) { EXPECT_EQ(golden::report_safe(GetParam().bytes), GetParam().safe); }

INSTANTIATE_TEST_SUITE_P(Cases, Render, testing::ValuesIn(kRenderCases),
                         [](const testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

// Finds C0 controls except line feed, DEL, and C1 controls in their two-byte UTF-8 form, C2 80 to
// C2 9F. In valid UTF-8 the byte C2 occurs only as a lead byte, so the pair test can't match
// inside another character.
bool has_control_other_than_line_feed(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 80 up would be negative and pass the test for being below
    // 0x20.
    const auto byte = static_cast<unsigned char>(text[i]);
    // Zero stands for "no next byte" and lies outside 80 to 9F, so a C2 at the very end isn't
    // reported.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F)) return true;
  }
  return false;
}

// Every byte value after a lead byte and before a cut-off sequence: the
// rendering is always valid UTF-8 without control characters but, from
// report_safe, line feeds.
TEST(Render, NeverLeavesControlsOrInvalidUtf8) {
  for (int value = 0; value < 256; ++value) {
    // Values 80 to BF complete a character after C2, and 80 to 9F make it a C1 control. Any other
    // value leaves C2 invalid and stands alone. E2 82 at the end is always cut off.
    const std::string bytes = std::string("\xC2") + static_cast<char>(value) + "\xE2\x82";
    const std::string visible = golden::render_visible(bytes);
    const std::string safe = golden::report_safe(bytes);
    EXPECT_TRUE(golden::is_valid_utf8(visible)) << value;
    EXPECT_TRUE(golden::is_valid_utf8(safe)) << value;
    // The helper lets line feeds pass, so their absence from render_visible's output needs its own
    // check.
    EXPECT_FALSE(has_control_other_than_line_feed(visible) || golden::contains(visible, "\n")) << value;
    EXPECT_FALSE(has_control_other_than_line_feed(safe)) << value;
  }
}

}  // namespace


namespace {

// A cut never splits a character, and says how much it left out.
TEST(LabelledExcerpt, CutsBetweenCharactersAndCountsWhatItLeavesOut) {
  EXPECT_EQ(golden::labelled_excerpt("stderr", "a\nb", golden::ExcerptEnd::tail), "stderr: \"a\\nb\"");
  // One byte over the limit: 2 for é and 4095 x's make 4097. A tail cut at offset 1 would split é,
  // so it moves forward to 2, leaving out 2 bytes and showing 4095.
  const std::string long_text = "\xC3\xA9" + std::string(golden::kExcerptBytes - 1, 'x');  // é, then x's
  EXPECT_EQ(golden::labelled_excerpt("stderr", long_text, golden::ExcerptEnd::tail),
            "stderr (2 earlier bytes not shown): \"" + std::string(golden::kExcerptBytes - 1, 'x') + "\"");
  // The mirror case: a head cut at 4096 falls between the two bytes of é and moves back to 4095,
  // so again 2 bytes are left out.
  const std::string head_cut = std::string(golden::kExcerptBytes - 1, 'x') + "\xC3\xA9";
  EXPECT_EQ(golden::labelled_excerpt("report", head_cut, golden::ExcerptEnd::head),
            "report (2 later bytes not shown): \"" + std::string(golden::kExcerptBytes - 1, 'x') + "\"");
}

}  // namespace
