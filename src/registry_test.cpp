/*
 * Feeds registry texts held in strings to parse_registry and record_agent_text and checks what
 * comes back. Reading must give the entries in file order plus a list of problems; recording must
 * give a text that still parses and holds the agent. Recorded texts are compared by content,
 * through parse_registry or, where unknown members or skipped entries matter, through a plain JSON
 * parse, so their layout is left open. No test writes a file or depends on another.
 */
#include "registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>


namespace velk {
namespace {

using namespace std::chrono;
using testing::HasSubstr;

// The last used agent is the second one, with the later time, so recording the first has something
// to change: its own time, and last_used away from the second.
constexpr const char* kTwoAgents =
    R"({"version":2,"ids":[{"id":"deployah","last_active":"2026-05-05T14:00:00Z"},{"id":"doyle","last_active":"2026-05-10T14:00:00Z"}],"last_used":"doyle"})";

// Keeps order and repeats, so one vector comparison checks which agents came through, how many and
// where.
std::vector<std::string> ids_of(const Registry& registry) {
  std::vector<std::string> ids;
  for (const auto& entry : registry.entries) ids.push_back(entry.id);
  return ids;
}

TEST(ParseRegistry, ReadsEntriesInFileOrder) {
  const RegistryRead read = parse_registry(kTwoAgents);
  EXPECT_TRUE(read.problems.empty());
  EXPECT_EQ(ids_of(read.registry), (std::vector<std::string>{"deployah", "doyle"}));
  EXPECT_EQ(read.registry.last_used, "doyle");
  EXPECT_EQ(read.registry.entries[1].last_active, sys_days(2026y / 5 / 10) + 14h);
}

// A file that cannot be a version-2 registry yields no agents and one problem.
TEST(ParseRegistry, UnusableFilesGiveOneProblemAndNoAgents) {
  // Columns count from 1. The cut-off text is 30 bytes, so its missing quote is reported at column
  // 31, just past the end. A hundred thousand opening brackets give "not a JSON object" rather
  // than a syntax error, although the text never closes them: the kind of the root is what gets
  // reported.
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
      {R"({"version":2,"ids":[]} trailing)", "not valid JSON at line 1, column 24: the document root must not be followed by other values"},
  };
  for (const auto& c : cases) {
    const RegistryRead read = parse_registry(c.text);
    EXPECT_TRUE(read.registry.entries.empty()) << c.text.substr(0, 40);
    // Has to stop the test on failure, because the check after it reads problems[0].
    ASSERT_EQ(read.problems.size(), 1u) << c.text.substr(0, 40);
    EXPECT_THAT(read.problems[0], HasSubstr(c.problem_part));
  }
}

// Malformed entries are skipped one by one; the rest stays usable.
TEST(ParseRegistry, SkipsMalformedEntriesAndKeepsTheRest) {
  // A bad last_active has two outcomes. The number 17 has the wrong type and drops entry 6; the
  // string "yesterday" is reported, but entry 8 stays, without a time. A missing last_active is no
  // problem at all. Of the two ok1 entries one is kept and the later one is reported.
  const RegistryRead read = parse_registry(R"({"version":2,"ids":[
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
  // Numbered from 1, as people count; a repeated id is found once all are read.
  EXPECT_EQ(read.problems, (std::vector<std::string>{
                               "entry 1 is not an object",
                               "entry 2 has no string \"id\"",
                               "entry 3 has an invalid id \"../etc/passwd\"",
                               "entry 6 (\"bad-time\") has a \"last_active\" that is not a string",
                               "entry 8 (\"odd-time\") has a \"last_active\" that is not a UTC time like "
                               "2026-05-10T14:00:00Z: \"yesterday\"",
                               "entry 5 repeats the id \"ok1\"",
                           }));
  // The number 42 is read as no last_used, and the list of problems shows that it goes unreported.
  EXPECT_EQ(read.registry.last_used, "");
  EXPECT_EQ(read.registry.find("odd-time")->last_active, std::nullopt);
}

// JSON leaves a member named twice open; the reader takes the last value, as
// record_agent_text does. Reading the first "ids" too once made `fork`
// rewrite the file without agents that list and pick-spec had shown.
TEST(ParseRegistry, AMemberNamedTwiceCountsWithItsLastValue) {
  // Each row is read and then recorded into, which ties the two functions together: where the last
  // `ids` holds b, the recorded text must read as b, newbie, and where the last version is `[2]`
  // or `"2"`, both must refuse.
  const struct {
    const char* text;
    std::vector<std::string> ids;  // none: the file is unusable
    const char* last_used;
  } cases[] = {
      {R"({"version":2,"ids":[{"id":"a"}],"ids":[{"id":"b"}]})", {"b"}, ""},
      {R"({"version":2,"ids":[5,{"id":"a"},{"id":"a"}],"ids":[{"id":"b"}]})", {"b"}, ""},
      {R"({"version":2,"ids":7,"ids":[{"id":"b"}]})", {"b"}, ""},
      {R"({"version":1,"version":2,"ids":[{"id":"b"}]})", {"b"}, ""},
      {R"({"version":2,"version":[2],"ids":[{"id":"b"}]})", {}, ""},
      {R"({"version":2,"version":"2","ids":[{"id":"b"}]})", {}, ""},
      {R"({"version":2,"ids":[{"id":"b"}],"last_used":"b","last_used":5})", {"b"}, ""},
      {R"({"version":2,"ids":[{"id":"b"}],"last_used":"x","last_used":"b"})", {"b"}, "b"},
  };
  for (const auto& c : cases) {
    const RegistryRead read = parse_registry(c.text);
    EXPECT_EQ(ids_of(read.registry), c.ids) << c.text;
    EXPECT_EQ(read.registry.last_used, c.last_used) << c.text;
    EXPECT_EQ(read.problems.size(), c.ids.empty() ? 1u : 0u) << c.text;

    std::string problem;
    const auto recorded = record_agent_text(c.text, "newbie", sys_days(2026y / 6 / 1), &problem);
    ASSERT_EQ(recorded.has_value(), !c.ids.empty()) << c.text << ": " << problem;
    if (!recorded) continue;
    std::vector<std::string> expected = c.ids;
    expected.push_back("newbie");
    EXPECT_EQ(ids_of(parse_registry(*recorded).registry), expected) << c.text;
  }
}

TEST(RecordAgentText, CreatesARegistryWhenThereIsNone) {
  std::string problem;
  const auto text = record_agent_text(std::nullopt, "newbie", sys_days(2026y / 5 / 10) + 14h, &problem);
  ASSERT_TRUE(text) << problem;
  const RegistryRead read = parse_registry(*text);
  EXPECT_TRUE(read.problems.empty());
  EXPECT_EQ(ids_of(read.registry), std::vector<std::string>{"newbie"});
  EXPECT_EQ(read.registry.entries[0].last_active, sys_days(2026y / 5 / 10) + 14h);
  EXPECT_EQ(read.registry.last_used, "newbie");
}

TEST(RecordAgentText, AppendsANewAgentAndKeepsWhatItDoesNotKnow) {
  std::string problem;
  const auto text = record_agent_text(
      R"({"version":2,"note":"keep me","ids":[{"id":"doyle","last_active":"2026-05-10T14:00:00Z","color":"red"}],"last_used":"doyle"})",
      "newbie", sys_days(2026y / 6 / 1), &problem);
  ASSERT_TRUE(text) << problem;
  // Parsed as plain JSON, so that members the registry code does not know can be looked up by
  // name.
  const auto doc = nlohmann::json::parse(*text);
  EXPECT_EQ(doc["note"], "keep me");
  EXPECT_EQ(doc["ids"][0]["color"], "red");
  EXPECT_EQ(doc["ids"][1]["id"], "newbie");
  // A bare date is midnight, and the stamp still spells out hours, minutes and seconds.
  EXPECT_EQ(doc["ids"][1]["last_active"], "2026-06-01T00:00:00Z");
  EXPECT_EQ(doc["last_used"], "newbie");
}

TEST(RecordAgentText, UpdatesAnAgentAlreadyListed) {
  std::string problem;
  const auto text = record_agent_text(kTwoAgents, "deployah", sys_days(2026y / 6 / 1), &problem);
  ASSERT_TRUE(text) << problem;
  const RegistryRead read = parse_registry(*text);
  // The order is unchanged: a listed agent is refreshed in its place, not moved behind the one
  // used before it.
  EXPECT_EQ(ids_of(read.registry), (std::vector<std::string>{"deployah", "doyle"}));
  EXPECT_EQ(read.registry.entries[0].last_active, sys_days(2026y / 6 / 1));
  EXPECT_EQ(read.registry.last_used, "deployah");
}

// Entries the readers skip are no reason to refuse: they are kept as they stand.
TEST(RecordAgentText, KeepsMalformedEntriesAndAppends) {
  std::string problem;
  const auto text = record_agent_text(R"({"version":2,"ids":["junk",{"id":"../x"}]})", "newbie", sys_days(2026y / 6 / 1), &problem);
  ASSERT_TRUE(text) << problem;
  const auto doc = nlohmann::json::parse(*text);
  // Two entries the reader skips plus the new one; parse_registry would not show the first two,
  // hence the plain JSON parse.
  EXPECT_EQ(doc["ids"].size(), 3u);
  EXPECT_EQ(doc["ids"][0], "junk");
  EXPECT_EQ(doc["ids"][2]["id"], "newbie");
}

TEST(RecordAgentText, RefusesAFileThatIsNotARegistry) {
  // Four ways not to be a registry: no text, no JSON, another version, and a root that is no
  // object. An empty text is refused, while nullopt creates a registry, so a caller must not pass
  // one for the other.
  for (const char* text : {"", "not json", R"({"version":3,"ids":[]})", "[1,2]"}) {
    // Fresh for each text, so a message from an earlier round cannot pass for this one.
    std::string problem;
    EXPECT_EQ(record_agent_text(text, "newbie", sys_days(2026y / 6 / 1), &problem), std::nullopt) << text;
    EXPECT_FALSE(problem.empty()) << text;
  }
}

}  // namespace
}  // namespace velk
