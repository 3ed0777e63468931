/*
 * Exercises the report helpers: lookups, string comparison, parsing and the assertions built on
 * them. The lookup tests share one constant document, while the others mostly build small values
 * in place. Assertion failures are caught and compared as text, so wording and line layout are
 * part of what is tested. Parse errors are checked only for the position they name.
 */
#include "support/report.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "support/check_failure.h"
#include "support/check_failure_testing.h"
#include "support/text.h"

namespace {

using golden::check_failure_of;

using golden::Json;
using namespace std::string_view_literals;

// Being const, this value offers only the operator[] that cannot insert; that one requires the key
// to exist, so the tests index it with "list" alone.
const Json kReport = Json::parse(R"({"name":"doyle","none":null,"list":[1,"two",{"k":3}],"n":7})");

TEST(Member, FindsAMemberAndGivesNullOtherwise) {
  EXPECT_EQ(golden::member(kReport, "name"), "doyle");
  EXPECT_TRUE(golden::member(kReport, "missing").is_null());
  EXPECT_TRUE(golden::member(kReport["list"], "name").is_null());
  // The string's text equals the key, yet a string has no members.
  EXPECT_TRUE(golden::member(Json("name"), "name").is_null());
  EXPECT_TRUE(golden::member(Json(), "name").is_null());
  // Chained lookups through missing parts stay null instead of failing.
  EXPECT_TRUE(golden::member(golden::member(kReport, "missing"), "deeper").is_null());
  EXPECT_EQ(golden::member(golden::element(golden::member(kReport, "list"), 2), "k"), 3);
}

TEST(Element, FindsAnElementAndGivesNullOtherwise) {
  const Json& list = golden::member(kReport, "list");
  EXPECT_EQ(golden::element(list, 0), 1);
  EXPECT_EQ(golden::element(list, 1), "two");
  // The list has three elements, so index 3 is the first one past the end.
  EXPECT_TRUE(golden::element(list, 3).is_null());
  // The cast gives the largest std::size_t, which the bounds check must refuse like any other
  // index that is too big.
  EXPECT_TRUE(golden::element(list, static_cast<std::size_t>(-1)).is_null());
  EXPECT_TRUE(golden::element(kReport, 0).is_null());
  EXPECT_TRUE(golden::element(Json("abc"), 0).is_null());
  EXPECT_TRUE(golden::element(Json(), 0).is_null());
}

// Lookups must not add what they looked for, as operator[] on a mutable value would.
TEST(Member, LeavesTheValueUnchanged) {
  const Json before = kReport;
  (void)golden::member(kReport, "missing");
  (void)golden::element(kReport["list"], 10);
  EXPECT_EQ(kReport, before);
}

TEST(HasMember, CountsANullValuedMemberAsPresent) {
  EXPECT_TRUE(golden::has_member(kReport, "none"));
  EXPECT_TRUE(golden::has_member(kReport, "name"));
  EXPECT_FALSE(golden::has_member(kReport, "missing"));
  // An array position written as text is not a member name.
  EXPECT_FALSE(golden::has_member(kReport["list"], "0"));
  EXPECT_FALSE(golden::has_member(Json("none"), "none"));
  EXPECT_FALSE(golden::has_member(Json(), "none"));
}

TEST(EqualsString, OnlyAJsonStringWithTheSameCharactersIsEqual) {
  EXPECT_TRUE(golden::equals_string(Json("doyle"), "doyle"));
  EXPECT_TRUE(golden::equals_string(Json(""), ""));
  EXPECT_FALSE(golden::equals_string(Json("doyle"), "Doyle"));
  // The sv suffix keeps the embedded NUL, so the value has three characters; a comparison that
  // stopped at the NUL would wrongly find "a".
  EXPECT_FALSE(golden::equals_string(Json(std::string("a\0b"sv)), "a"));
  EXPECT_FALSE(golden::equals_string(Json(), ""));
  // Null is rendered as null, but the comparison looks at the type first and never at the
  // rendering.
  EXPECT_FALSE(golden::equals_string(Json(), "null"));
  EXPECT_FALSE(golden::equals_string(Json(7), "7"));
  EXPECT_FALSE(golden::equals_string(Json::array({"x"}), "x"));
  EXPECT_FALSE(golden::equals_string(Json::object({{"x", "x"}}), "x"));
  EXPECT_FALSE(golden::equals_string(Json(false), "false"));
}

TEST(ParseReport, AcceptsSurroundingWhiteSpace) {
  const Json expected = {{"ok", true}};
  EXPECT_EQ(golden::parse_report("{\"ok\":true}\n"), expected);
  EXPECT_EQ(golden::parse_report("\n\n  {\"ok\":true}"), expected);
  // The last two bytes are U+00A0, a no-break space. JSON does not count it as white space, so the
  // parser would reject it if it were not trimmed first.
  EXPECT_EQ(golden::parse_report("\r\n{\"ok\":true}\r\n\xC2\xA0"), expected);
}

TEST(ParseReport, ReplacesInvalidUtf8InsideAStringInsteadOfFailing) {
  // 0xFF can never occur in UTF-8, and E2 82 is a three-byte sequence cut short by the closing
  // quote. Each becomes a single U+FFFD, and the quote survives to end the string.
  const Json report = golden::parse_report("{\"name\":\"do\xFFyle\",\"cut\":\"\xE2\x82\"}");
  EXPECT_EQ(report["name"], "do\xEF\xBF\xBDyle");
  EXPECT_EQ(report["cut"], "\xEF\xBF\xBD");
}

struct TrailingTextCase {
  const char* name;
  std::string_view text;
  std::string_view position;  // where the parser must say it stopped
};

void PrintTo(const TrailingTextCase& c, std::ostream* os) { *os << c.name; }

const TrailingTextCase kTrailingTextCases[] = {
    {"second_document", "{\"a\":1}\n{\"a\":2}\n", "line 2, column 1"},
    {"log_line", "{\"a\":1}\nwarning: slow disk\n", "line 2, column 1"},
    {"same_line", "{\"a\":1} x", "line 1, column 9"},
    {"empty", "\n", "line 1, column 1"},
};

class ParseReportRejects : public testing::TestWithParam<TrailingTextCase> {};

TEST_P(ParseReportRejects, WithAParseErrorGivingLineAndColumn) {
  try {
    (void)golden::parse_report(GetParam().text);
    // Reached only when parsing succeeds; it records the failure without throwing, so the handler
    // below does not run.
    ADD_FAILURE() << "no parse error";
  } catch (const nlohmann::json::parse_error& error) {
    EXPECT_TRUE(golden::contains(error.what(), GetParam().position)) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseReportRejects, testing::ValuesIn(kTrailingTextCases),
                         [](const testing::TestParamInfo<TrailingTextCase>& info) { return std::string(info.param.name); });

TEST(ExpectJsonString, PassesOnlyForTheSameString) {
  EXPECT_NO_THROW(golden::expect_json_string(Json("doyle"), "doyle", "agent id"));
  // The text "null" must not match a JSON null, although the two differ only by quotes when
  // rendered.
  EXPECT_THROW(golden::expect_json_string(Json(), "null"), golden::CheckFailure);
}

TEST(ExpectJsonString, ReportsTheMessageThenBothValuesAsJson) {
  // The number appears without quotes and the expected string with them, so a 7 could be told from
  // a "7".
  EXPECT_EQ(check_failure_of([] { golden::expect_json_string(Json(7), "doyle", "agent id"); }),
            "agent id\n  actual: 7\nexpected: \"doyle\"");
  // Rendering escapes the quote and the line break, which keeps the value on one line. With no
  // message given, the report starts directly with the values.
  EXPECT_EQ(check_failure_of([] { golden::expect_json_string(Json("a\"b\n"), "x"); }),
            "  actual: \"a\\\"b\\n\"\nexpected: \"x\"");
}

TEST(RequireArray, StopsWithTheGivenMessageAlone) {
  EXPECT_NO_THROW(golden::require_array(Json::array(), "ids must be a list"));
  // A given message replaces the generic text, so what was found is not shown.
  EXPECT_EQ(check_failure_of([] { golden::require_array(Json("x"), "ids must be a list"); }), "ids must be a list");
  EXPECT_EQ(check_failure_of([] { golden::require_array(Json(), "ids must be a list"); }), "ids must be a list");
}

TEST(RequireString, GivesTheStringOrStopsWithTheGivenMessageAlone) {
  const Json& name = golden::member(kReport, "name");
  // Comparing addresses proves that the result is the string inside the report and not a copy, so
  // it is usable only as long as that report lives.
  EXPECT_EQ(&golden::require_string(name, "no name"), &name.get_ref<const std::string&>());
  // Member "n" exists but holds a number; it stops with the same message as the absent member
  // below.
  EXPECT_EQ(check_failure_of([] { golden::require_string(golden::member(kReport, "n"), "no name"); }), "no name");
  EXPECT_EQ(check_failure_of([] { golden::require_string(golden::member(kReport, "missing"), "no name"); }), "no name");
}

// Without a message the failure still says what was wanted and what was found.
TEST(RequireString, WithoutAMessageShowsWhatWasFound) {
  const std::string message = check_failure_of([] { golden::require_string(Json::array({1}), ""); });
  EXPECT_TRUE(golden::contains(message, "[1]")) << message;
}

}  // namespace
