#include "registry_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "registry_test_steps.h"

namespace velk {
namespace {

using namespace std::chrono;
using testing::HasSubstr;

constexpr const char* kTwoAgents =
    R"({"version":2,"ids":[{"id":"deployah","last_active":"2026-05-05T14:00:00Z"},{"id":"doyle","last_active":"2026-05-10T14:00:00Z"}],"last_used":"doyle"})";

using registry_test::ids_of;

TEST(ReadRegistry, ReadsEntriesInFileOrder) {
  const RegistryRead read = read_registry(kTwoAgents);
  EXPECT_TRUE(read.problems.empty());
  EXPECT_EQ(ids_of(read.registry), (std::vector<std::string>{"deployah", "doyle"}));
  EXPECT_EQ(read.registry.last_used, "doyle");
  EXPECT_EQ(read.registry.entries[1].last_active, sys_days(2026y / 5 / 10) + 14h);
}

// A file that cannot be a version-2 registry yields no agents and one problem.
TEST(ReadRegistry, UnusableFilesGiveOneProblemAndNoAgents) {
  const struct {
    std::string text;
    const char* problem_part;
  } cases[] = {
      {"", "not valid JSON at line 1, column 1: the document is empty"},
      {R"({"version":2,"ids":[{"id":"doy)", "not valid JSON at line 1, column 31: missing a closing quotation mark in string"},
      {std::string(100000, '['), "not a JSON object"},
      {"{\n  \"version\": 2,\n  \"ids\": [,]\n}", "not valid JSON at line 3, column 11: invalid value"},
      {"\xFF\xFE{}", "not valid JSON at line 1, column 1: "},
      {"[]", "not a JSON object"},
      {R"({"ids":[]})", "no version"},
      {R"({"version":1,"ids":[]})", "unsupported registry version 1"},
      {R"({"version":"2","ids":[]})", "unsupported registry version \"2\""},
      {R"({"version":2,"ids":{"id":"doyle"}})", "\"ids\" is not an array"},
      {R"({"version":2,"ids":[]} trailing)", "there is text after the registry's closing brace, at line 1, column 24"},
  };
  for (const auto& c : cases) {
    const RegistryRead read = read_registry(c.text);
    EXPECT_TRUE(read.registry.entries.empty()) << c.text.substr(0, 40);
    ASSERT_EQ(read.problems.size(), 1u) << c.text.substr(0, 40);
    EXPECT_THAT(read.problems[0], HasSubstr(c.problem_part));
  }
}

// Malformed entries are skipped one by one; the rest stays usable.
TEST(ReadRegistry, SkipsMalformedEntriesAndKeepsTheRest) {
  const RegistryRead read = read_registry(R"({"version":2,"ids":[
      "doyle",
      {"last_active":"2026-05-10T14:00:00Z"},
      {"id":"../etc/passwd"},
      {"id":"ok1","last_active":"2026-05-10T14:00:00Z"},
      {"id":"ok1","last_active":"2026-05-11T14:00:00Z"},
      {"id":"bad-time","last_active":17},
      {"id":"no-time"},
      {"id":"odd-time","last_active":"yesterday"}
    ],"last_used":42})");
  EXPECT_EQ(ids_of(read.registry), (std::vector<std::string>{"ok1", "no-time", "odd-time"}));
  // Numbered from 1, as people count, in file order.
  EXPECT_EQ(read.problems, (std::vector<std::string>{
                               "entry 1 is not an object",
                               "entry 2 has no string \"id\"",
                               "entry 3 has an invalid id \"../etc/passwd\"",
                               "entry 5 repeats the id \"ok1\"",
                               "entry 6 (\"bad-time\") has a \"last_active\" that is not a string",
                               "entry 8 (\"odd-time\") has a \"last_active\" that is not a UTC time like "
                               "2026-05-10T14:00:00Z: \"yesterday\"",
                           }));
  EXPECT_EQ(read.registry.find("ok1")->last_active, sys_days(2026y / 5 / 10) + 14h);  // the first is kept
  EXPECT_EQ(read.registry.last_used, "");
  EXPECT_EQ(read.registry.find("odd-time")->last_active, std::nullopt);
}

// A file of two million broken entries gives a dozen lines, not two
// million: the first few of each kind, then the count of the rest.
TEST(ReadRegistry, ProblemsOfOneKindAreCountedPastAFew) {
  std::string text = R"({"version":2,"ids":[)";
  for (int i = 0; i < 25; ++i) text += "0,";
  for (int i = 0; i < 12; ++i) text += R"({"id":"a","last_active":"soon"},)";
  for (int i = 0; i < 10; ++i) text += R"({"id":"../x"},)";  // exactly as many as shown: no count line
  text += R"({"id":"ok"}]})";
  const RegistryRead read = read_registry(text);
  ASSERT_TRUE(read.usable);
  EXPECT_EQ(ids_of(read.registry), (std::vector<std::string>{"a", "ok"}));
  std::vector<std::string> expected;
  for (int i = 1; i <= 10; ++i) expected.push_back(fmt::format("entry {} is not an object", i));
  // The repeats are skipped, so only the first "a" is listed with an unknown time.
  expected.push_back("entry 26 (\"a\") has a \"last_active\" that is not a UTC time like 2026-05-10T14:00:00Z: \"soon\"");
  for (int i = 27; i <= 36; ++i) expected.push_back(fmt::format("entry {} repeats the id \"a\"", i));
  for (int i = 38; i <= 47; ++i) expected.push_back(fmt::format("entry {} has an invalid id \"../x\"", i));
  expected.push_back("… and 15 more entries skipped (not objects)");
  expected.push_back("… and 1 more entries skipped (repeated ids)");
  EXPECT_EQ(read.problems, expected);
}

// Every byte counts: what follows the document, a NUL included, makes the
// file unusable for every command alike, as does nesting past the limit.
TEST(ReadRegistry, TextAfterTheDocumentAndDeepNestingAreRefused) {
  const struct {
    std::string text;
    const char* problem;
  } cases[] = {
      {std::string(R"({"version":2,"ids":[]})") + '\0', "there is text after the registry's closing brace, at line 1, column 23"},
      {std::string(R"({"version":2,"ids":[]})") + std::string("\n \0junk", 7), "there is text after the registry's closing brace, at line 2, column 2"},
      {std::string(R"({"version":2,"ids":[{"id":"a)") + '\0' + R"("}]})", "not valid JSON at line 1, column 29: missing a closing quotation mark"},
      {R"({"version":2,"deep":)" + std::string(512, '[') + std::string(512, ']') + "}", "nests deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    const RegistryRead read = read_registry(c.text);
    EXPECT_FALSE(read.usable) << c.problem;
    ASSERT_EQ(read.problems.size(), 1u) << c.problem;
    EXPECT_THAT(read.problems[0], HasSubstr(c.problem));
  }
  const std::string within = R"({"version":2,"deep":)" + std::string(511, '[') + std::string(511, ']') + R"(,"ids":[]})";
  EXPECT_TRUE(read_registry(within).usable);
  EXPECT_TRUE(read_registry(std::string(R"({"version":2,"ids":[]})") + " \r\n\t").usable);
}

// Numbers too big for a double stand in unknown members; the reader reads
// around them instead of refusing the file.
TEST(ReadRegistry, NumbersOfAnySizeAreRead) {
  const std::string digits(400, '7');
  const std::string text = R"({"version":2,"n":[1e400,-)" + digits + "," + digits + R"(.5e-999999],"ids":[{"id":"e1e400"}]})";
  const RegistryRead read = read_registry(text);
  ASSERT_TRUE(read.usable) << read.problems.front();
  EXPECT_EQ(ids_of(read.registry), std::vector<std::string>{"e1e400"});
  EXPECT_FALSE(read_registry(R"({"version":2,"n":1e400x,"ids":[]})").usable);
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// The text left when the layout's cuts are taken out of `text`.
std::string without_cuts(std::string_view text, const std::vector<RegistryLayout::Cut>& cuts) {
  std::string left;
  std::size_t cursor = 0;
  for (const RegistryLayout::Cut& cut : cuts) {
    left += text.substr(cursor, cut.begin - cursor);
    cursor = cut.end;
  }
  return left + std::string(text.substr(cursor));
}

// Entries to forget that stand together are one cut, however many: a run
// of a million is one record, not a million.
TEST(ReadRegistryLayout, EntriesToForgetThatMeetAreOneCut) {
  const AgentsToFind find_a{1, [](std::string_view id) { return id == "a" ? std::optional<std::size_t>(0) : std::nullopt; }, true};
  const struct {
    std::string text;
    std::size_t cuts;
    std::string left;
  } cases[] = {
      {R"({"version":2,"ids":[{"id":"a"},{"id":"a"}, {"id":"b"},{"id":"a"} ,{"id":"a"},0,{"id":"a"}]})", 3,
       R"({"version":2,"ids":[{"id":"b"},0]})"},
      {R"({"version":2,"ids":[{"id":"a"}, {"id":"a"},{"id":"a"}]})", 1, R"({"version":2,"ids":[]})"},
      {R"({"version":2,"ids":[0,{"id":"a"},{"id":"a"},{"id":"a"}]})", 1, R"({"version":2,"ids":[0]})"},
      {R"({"version":2,"ids":[{"id":"b"}]})", 0, R"({"version":2,"ids":[{"id":"b"}]})"},
  };
  for (const auto& c : cases) {
    const RegistryRead read = read_registry_layout(c.text, find_a);
    ASSERT_TRUE(read.usable) << c.text;
    EXPECT_EQ(read.layout.cuts.size(), c.cuts) << c.text;
    EXPECT_EQ(without_cuts(c.text, read.layout.cuts), c.left) << c.text;
    EXPECT_EQ(read.layout.named, std::vector<bool>{c.cuts > 0}) << c.text;
  }
  // Recording keeps no cut, only the first entry of the agent.
  const std::string text = R"({"version":2,"ids":[{"id":"a"},{"id":"a"}]})";
  const RegistryRead read = read_registry_layout(text, AgentsToFind{find_a.count, find_a.which, false});
  EXPECT_TRUE(read.layout.cuts.empty());
  ASSERT_EQ(read.layout.matches.size(), 1u);
  ASSERT_TRUE(read.layout.matches[0]);
  EXPECT_EQ(read.layout.matches[0]->end, text.find('}'));
}

}  // namespace
}  // namespace velk
