/*
 * Checks the lookups, the parsing and the report assertions against small fixed documents. The
 * plain lookups read kReport, while the assertions use kTop, which wraps the same document
 * together with its printed text. Most failure tests compare the message text from
 * check_failure_of, many of them up to the ending in kReportShown, so a change to the printed
 * document has to be made there too.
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

// Holds a null member beside the ordinary ones, so that a present null can be told from a missing
// key.
const Json kReport = Json::parse(R"({"name":"doyle","none":null,"list":[1,"two",{"k":3}],"n":7})");

TEST(Member, FindsAMemberAndGivesNullOtherwise) {
  EXPECT_EQ(golden::member(kReport, "name"), "doyle");
  EXPECT_TRUE(golden::member(kReport, "missing").is_null());
  // From here the value searched is an array, a string and a null, which are turned away before
  // any key is looked up.
  EXPECT_TRUE(golden::member(kReport["list"], "name").is_null());
  EXPECT_TRUE(golden::member(Json("name"), "name").is_null());
  EXPECT_TRUE(golden::member(Json(), "name").is_null());
  // Chained lookups through missing parts stay null instead of failing.
  EXPECT_TRUE(golden::member(golden::member(kReport, "missing"), "deeper").is_null());
  // The last element of the list is {"k":3}, so the chain of three lookups ends at 3.
  EXPECT_EQ(golden::member(golden::element(golden::member(kReport, "list"), 2), "k"), 3);
}

TEST(Element, FindsAnElementAndGivesNullOtherwise) {
  const Json& list = golden::member(kReport, "list");
  EXPECT_EQ(golden::element(list, 0), 1);
  EXPECT_EQ(golden::element(list, 1), "two");
  // The list has three elements, so 3 is the first index past its end.
  EXPECT_TRUE(golden::element(list, 3).is_null());
  // The cast gives the largest size_t. A bound written as index + 1 > size would wrap to 0 and let
  // it through.
  EXPECT_TRUE(golden::element(list, static_cast<std::size_t>(-1)).is_null());
  EXPECT_TRUE(golden::element(kReport, 0).is_null());
  EXPECT_TRUE(golden::element(Json("abc"), 0).is_null());
  EXPECT_TRUE(golden::element(Json(), 0).is_null());
}

TEST(HasMember, CountsANullValuedMemberAsPresent) {
  // member() returns null both for this key and for a missing one; has_member is what separates
  // the two.
  EXPECT_TRUE(golden::has_member(kReport, "none"));
  EXPECT_TRUE(golden::has_member(kReport, "name"));
  EXPECT_FALSE(golden::has_member(kReport, "missing"));
  // An array's index written as a string is not a member name.
  EXPECT_FALSE(golden::has_member(kReport["list"], "0"));
  EXPECT_FALSE(golden::has_member(Json("none"), "none"));
  EXPECT_FALSE(golden::has_member(Json(), "none"));
}

TEST(EqualsString, OnlyAJsonStringWithTheSameCharactersIsEqual) {
  EXPECT_TRUE(golden::equals_string(Json("doyle"), "doyle"));
  EXPECT_TRUE(golden::equals_string(Json(""), ""));
  EXPECT_FALSE(golden::equals_string(Json("doyle"), "Doyle"));
  // The sv literal keeps the NUL, so the value has three characters. A comparison that stopped at
  // the NUL would see only "a" and wrongly match.
  EXPECT_FALSE(golden::equals_string(Json(std::string("a\0b"sv)), "a"));
  EXPECT_FALSE(golden::equals_string(Json(), ""));
  // Comparing rendered text would make null, 7 and false equal to these strings, so the type has
  // to be tested first.
  EXPECT_FALSE(golden::equals_string(Json(), "null"));
  EXPECT_FALSE(golden::equals_string(Json(7), "7"));
  EXPECT_FALSE(golden::equals_string(Json::array({"x"}), "x"));
  EXPECT_FALSE(golden::equals_string(Json::object({{"x", "x"}}), "x"));
  EXPECT_FALSE(golden::equals_string(Json(false), "false"));
}

TEST(ParseReport, AcceptsSurroundingWhiteSpace) {
  // The JSON library reads a list of pairs that start with a string as an object, so this is
  // {"ok":true} and not an array.
  const Json expected = {{"ok", true}};
  EXPECT_EQ(golden::parse_report("{\"ok\":true}\n"), expected);
  EXPECT_EQ(golden::parse_report("\n\n  {\"ok\":true}"), expected);
  // The last two bytes are a no-break space, which JSON does not count as white space; the parser
  // would reject it if it were not trimmed first.
  EXPECT_EQ(golden::parse_report("\r\n{\"ok\":true}\r\n\xC2\xA0"), expected);
}

TEST(ParseReport, ReplacesInvalidUtf8InsideAStringInsteadOfFailing) {
  // FF can never occur in UTF-8, and E2 82 is a three-byte character cut short. The cut one
  // becomes a single U+FFFD, not one for each byte.
  const Json report = golden::parse_report("{\"name\":\"do\xFFyle\",\"cut\":\"\xE2\x82\"}");
  EXPECT_EQ(report["name"], "do\xEF\xBF\xBDyle");
  EXPECT_EQ(report["cut"], "\xEF\xBF\xBD");
}

struct TrailingTextCase {
  const char* name;
  std::string_view text;
  std::string_view position;  // where the parser must say it stopped
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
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
    // Reached only when parsing did not throw; without it, a parser that accepted trailing text
    // would pass the test.
    ADD_FAILURE() << "no parse error";
  } catch (const nlohmann::json::parse_error& error) {
    EXPECT_TRUE(golden::contains(error.what(), GetParam().position)) << error.what();
  }
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ParseReportRejects, testing::ValuesIn(kTrailingTextCases),
                         [](const testing::TestParamInfo<TrailingTextCase>& info) { return std::string(info.param.name); });

// The report of the assertion tests, as a tool would print it.
const golden::Report kPrinted = golden::read_report(R"({"name":"doyle","none":null,"list":[1,"two",{"k":3}],"n":7})" "\n");
// Keeps pointers into kPrinted, so it must stay below it: objects at file scope are initialized in
// the order of their definitions.
const golden::ReportValue kTop(kPrinted);

// What every failure of a report assertion adds: the member and the report.
constexpr std::string_view kReportShown =
    R"(  report: "{\"name\":\"doyle\",\"none\":null,\"list\":[1,\"two\",{\"k\":3}],\"n\":7}\n")";

TEST(ReportValue, NamesThePathThatReachedIt) {
  EXPECT_EQ(kTop.path(), "");
  // The unqualified member and element are found through the golden::ReportValue argument. A Json
  // argument belongs to another namespace, which is why the tests above write golden:: in full.
  EXPECT_EQ(member(kTop, "name").path(), "name");
  EXPECT_EQ(member(element(member(kTop, "list"), 2), "k").path(), "list[2].k");
  EXPECT_EQ(member(element(member(kTop, "list"), 2), "k").json(), 3);
  EXPECT_TRUE(member(element(member(kTop, "missing"), 5), "k").json().is_null());
  EXPECT_TRUE(has_member(kTop, "none"));
  EXPECT_FALSE(has_member(member(kTop, "list"), "0"));
}

TEST(ExpectJsonString, PassesOnlyForTheSameString) {
  EXPECT_NO_THROW(golden::expect_json_string(member(kTop, "name"), "doyle", "agent id"));
  // A JSON null is not the string "null", though both would read alike without quotes.
  EXPECT_THROW(golden::expect_json_string(member(kTop, "none"), "null"), golden::CheckFailure);
}

TEST(ExpectJsonString, ReportsTheMessageBothValuesAsJsonTheMemberAndTheReport) {
  // The number is shown without quotes and the string with them, so a difference in type alone
  // stays visible.
  EXPECT_EQ(check_failure_of([] { golden::expect_json_string(member(kTop, "n"), "doyle", "agent id"); }),
            "agent id\n  actual: 7\nexpected: \"doyle\"\n  member: n\n" + std::string(kReportShown));
  EXPECT_EQ(check_failure_of([] { golden::expect_json_string(element(member(kTop, "list"), 1), "x"); }),
            "  actual: \"two\"\nexpected: \"x\"\n  member: list[1]\n" + std::string(kReportShown));
}

// The failure is reported at the assertion, and says it shows stdout.
TEST(ExpectJsonString, FailsAtItsCallerAndShowsStdout) {
  // The offset reaches the assertion two lines down, so nothing may be inserted between. The
  // location is a default argument, which is evaluated at the call and so gives this file and
  // line.
  const int line = __LINE__ + 2;
  try {
    golden::expect_json_string(member(kTop, "n"), "doyle");
    ADD_FAILURE() << "no CheckFailure";
  } catch (const golden::CheckFailure& failure) {
    ASSERT_TRUE(failure.where().has_value());
    EXPECT_EQ(failure.where()->line(), static_cast<unsigned>(line));
    EXPECT_TRUE(std::string_view(failure.where()->file_name()).ends_with("report_test.cpp"));
    EXPECT_TRUE(failure.shown().out);
  }
}

TEST(ExpectSize, ReportsBothCountsAndTheMember) {
  EXPECT_NO_THROW(golden::expect_size(member(kTop, "list"), 3));
  EXPECT_EQ(check_failure_of([] { golden::expect_size(member(kTop, "list"), 1, "one only"); }),
            "one only\n  actual: 3\nexpected: 1\n  member: list\n" + std::string(kReportShown));
}

TEST(RequireArray, StopsWithTheGivenMessageTheMemberAndTheReport) {
  EXPECT_NO_THROW(golden::require_array(member(kTop, "list"), "ids must be a list"));
  EXPECT_EQ(check_failure_of([] { golden::require_array(member(kTop, "name"), "ids must be a list"); }),
            "ids must be a list\n  member: name\n" + std::string(kReportShown));
  // A given message replaces the generic text, so a wrong type and a missing member differ only in
  // the path shown.
  EXPECT_EQ(check_failure_of([] { golden::require_array(member(kTop, "missing"), "ids must be a list"); }),
            "ids must be a list\n  member: missing\n" + std::string(kReportShown));
}

TEST(RequireString, GivesTheStringOrStopsWithTheGivenMessage) {
  const golden::ReportValue name = member(kTop, "name");
  // Compares addresses, so returning a copy of the string would fail here.
  EXPECT_EQ(&golden::require_string(name, "no name"), &name.json().get_ref<const std::string&>());
  EXPECT_TRUE(check_failure_of([] { golden::require_string(member(kTop, "n"), "no name"); }).starts_with("no name\n  member: n\n"));
  EXPECT_TRUE(check_failure_of([] { golden::require_string(member(kTop, "missing"), "no name"); })
                  .starts_with("no name\n  member: missing\n"));
}

// Without a message the failure still says what was wanted and what was found.
TEST(RequireString, WithoutAMessageShowsWhatWasFound) {
  // The empty message selects the generic text, with the found value rendered as JSON.
  const std::string message = check_failure_of([] { golden::require_string(member(kTop, "list"), ""); });
  EXPECT_TRUE(message.starts_with("expected a string, found [1,\"two\",{\"k\":3}]\n  member: list\n")) << message;
}

TEST(RequireOf, StopsWithTheMessageAboutTheReportItself) {
  EXPECT_NO_THROW(golden::require_of(kTop, true, "fine"));
  // The path of the whole report is empty, and the failure prints a phrase in its place.
  EXPECT_EQ(check_failure_of([] { golden::require_of(kTop, false, "no body"); }),
            "no body\n  member: (the report itself)\n" + std::string(kReportShown));
}

// A huge report shows its start and says how much it leaves out.
TEST(ReportAssertions, ShowTheStartOfAHugeReport) {
  // The text has 19 + 100000 + 2 = 100021 bytes; with 95925 left out, 4096 are shown.
  const golden::Report huge = golden::read_report(R"({"kind":"x","pad":")" + std::string(100000, 'x') + R"("})");
  const std::string message = check_failure_of([&] { golden::expect_json_string(member(golden::ReportValue(huge), "kind"), "pick"); });
  EXPECT_TRUE(golden::contains(message, "\n  member: kind\n  report (95925 later bytes not shown): \"{\\\"kind\\\":\\\"x\\\",\\\"pad\\\":\\\"xxx"))
      << message.substr(0, 300);
  // Escaping lengthens the excerpt, as each quote takes two characters. The factor and the 300
  // leave room for that and for the text around it.
  EXPECT_LT(message.size(), 2u * golden::kExcerptBytes + 300);
}

}  // namespace
