// Recording several agents in one splice, as `add` does: the same edits
// as recording each in turn, made in one text.

#include <gtest/gtest.h>

#include "registry.h"
#include "registry_splice.h"

namespace velk {
namespace {

using namespace std::chrono;

// The same instant twice: the time handed to the splice, and the text it must write for it, 12:00
// UTC on 1 June 2026. They have to change together. The stamp carries its own JSON quotes, so it
// can stand directly after a colon in an expected text.
const TimePoint kAddTime = sys_days(2026y / 6 / 1) + 12h;
const std::string kAddStamp = "\"2026-06-01T12:00:00Z\"";

// Joins the pieces the sink receives, so a test sees the text as it would stand in a file. The
// splice borrows `ids` as a span for the length of the call. A refusal is reported here with its
// problem, before the caller compares texts.
std::string with_agents(std::optional<std::string_view> text, std::vector<std::string_view> ids,
                        LastUsed last_used = LastUsed::last_given) {
  std::string out;
  const auto sink = [&](std::string_view bytes) {
    out += bytes;
    return 0;
  };
  const RegistrySplice splice = splice_recorded_agents(text, ids, kAddTime, kMaxRegistryBytes, sink, last_used);
  EXPECT_TRUE(splice.ok()) << splice.problem;
  return out;
}

// Each expected text is spelt out whole: nothing else may move.
TEST(RegistrySpliceAgents, RecordsEachAsIfInTurn) {
  const std::string entry_a = R"({"id": "a", "last_active": )" + kAddStamp + "}";
  const std::string entry_b = R"({"id": "b", "last_active": )" + kAddStamp + "}";
  // Spacing tells the two kinds of edit apart. Replacing a value touches only the value, so
  // `"last_active":"old"` keeps its tight colon; an added member comes with a space after its
  // comma and colon. In the third case entry a gets the added form and entry b the replaced one.
  // The order of `ids` decides the order of new entries and who is last used, not the place of a
  // listed entry.
  const struct {
    const char* name;
    std::optional<std::string> text;
    std::vector<std::string_view> ids;
    std::string expected;
  } cases[] = {
      {"new agents go at the end, indented like the entry before",
       "{\"version\": 2, \"ids\": [\n    {\"id\": \"x\"}\n  ], \"last_used\": \"x\"}", {"a", "b"},
       "{\"version\": 2, \"ids\": [\n    {\"id\": \"x\"},\n    " + entry_a + ",\n    " + entry_b +
           "\n  ], \"last_used\": \"b\"}"},
      {"a listed agent is refreshed where it stands, a new one added",
       R"({"version":2,"ids":[{"id":"b","last_active":"2020-01-01T00:00:00Z"},{"id":"x"}],"last_used":"x"})", {"a", "b"},
       R"({"version":2,"ids":[{"id":"b","last_active":)" + kAddStamp + R"(},{"id":"x"},)" + entry_a +
           R"(],"last_used":"b"})"},
      {"listed agents with and without last_active are both refreshed",
       R"({"version":2,"ids":[{"id":"a"},{"id":"b","last_active":"old"}]})", {"b", "a"},
       R"({"version":2,"ids":[{"id":"a", "last_active": )" + kAddStamp + R"(},{"id":"b","last_active":)" + kAddStamp +
           R"(}],"last_used": "a"})"},
      {"an empty array takes them with a space after each comma",
       R"({"version":2,"ids":[],"last_used":null})", {"a", "b"},
       R"({"version":2,"ids":[)" + entry_a + ", " + entry_b + R"(],"last_used":"b"})"},
      {"an id given twice is one entry; the last given is last used",
       R"({"version":2,"ids":[]})", {"a", "b", "a"},
       R"({"version":2,"ids":[)" + entry_a + ", " + entry_b + R"(],"last_used": "a"})"},
      {"a registry without ids gets them after its last member",
       R"({"version":2})", {"a", "b"},
       R"({"version":2,"ids": [)" + entry_a + ", " + entry_b + R"(],"last_used": "b"})"},
      {"no file: a new registry listing them",
       std::nullopt, {"a", "b"},
       "{\n  \"version\": 2,\n  \"ids\": [\n    " + entry_a + ",\n    " + entry_b +
           "\n  ],\n  \"last_used\": \"b\"\n}\n"},
  };
  for (const auto& c : cases) {
    // The view borrows the string inside the case, which outlives the call. Nullopt has to stay
    // nullopt: it stands for no file and gives a new registry, which an empty text does not.
    const std::optional<std::string_view> text = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
    EXPECT_EQ(with_agents(text, c.ids), c.expected) << c.name;
  }
}

// As add records: the last agent given that was not listed becomes last
// used; agents all listed already leave last_used (or its absence) alone,
// so adding one that is there changes no line but its last_active.
TEST(RegistrySpliceAgents, AddMakesOnlyANewAgentLastUsed) {
  // Agent b is last used at the start, so a last_used moved by mistake shows up as a in the first
  // case.
  const std::string listed = R"({"version":2,"ids":[{"id":"a","last_active":"old"},{"id":"b"}],"last_used":"b"})";
  const std::string refreshed_a = R"({"id":"a","last_active":)" + kAddStamp + "}";
  const struct {
    const char* name;
    std::optional<std::string> text;
    std::vector<std::string_view> ids;
    std::string expected;
  } cases[] = {
      {"one listed: last_used stays", listed, {"a"},
       R"({"version":2,"ids":[)" + refreshed_a + R"(,{"id":"b"}],"last_used":"b"})"},
      {"a new one before a listed one: the new one", listed, {"c", "a"},
       R"({"version":2,"ids":[)" + refreshed_a + R"(,{"id":"b"},{"id": "c", "last_active": )" + kAddStamp +
           R"(}],"last_used":"c"})"},
      {"all listed, no last_used: none is added", R"({"version":2,"ids":[{"id":"a"}]})", {"a"},
       R"({"version":2,"ids":[{"id":"a", "last_active": )" + kAddStamp + "}]}"},
      {"no file: the last given", std::nullopt, {"a", "b"},
       "{\n  \"version\": 2,\n  \"ids\": [\n    {\"id\": \"a\", \"last_active\": " + kAddStamp +
           "},\n    {\"id\": \"b\", \"last_active\": " + kAddStamp + "}\n  ],\n  \"last_used\": \"b\"\n}\n"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string_view> text = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
    // With ids c, a the default mode would name a, the last given; this mode names c, the last
    // that no entry held before. With no file both agents are new, so the last given wins again.
    EXPECT_EQ(with_agents(text, c.ids, LastUsed::last_new_one), c.expected) << c.name;
  }
}

// All or nothing: a registry that cannot take every agent takes none, and
// nothing is written.
TEST(RegistrySpliceAgents, RefusesBeforeWritingAnything) {
  std::string out;
  const auto sink = [&](std::string_view bytes) {
    out += bytes;
    return 0;
  };
  const std::string text = R"({"version":2,"ids":[]})";
  const std::vector<std::string_view> ids = {"a", "b"};
  // The text is 22 bytes, so the limit is 82. Recording both agents needs 141: two entries of 50
  // bytes, two bytes between them and 17 for the added last_used.
  const RegistrySplice too_big = splice_recorded_agents(text, ids, kAddTime, text.size() + 60, sink);
  EXPECT_NE(too_big.problem.find("more than the"), std::string::npos) << too_big.problem;
  const RegistrySplice other_version = splice_recorded_agents(R"({"version":3,"ids":[]})", ids, kAddTime, kMaxRegistryBytes, sink);
  EXPECT_EQ(other_version.problem, "unsupported registry version 3 (expected 2)");
  // One string collects from both calls, so this check covers the size refusal and the version
  // refusal.
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace velk
