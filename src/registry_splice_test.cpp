/*
 * Runs the splices that record one agent and that forget agents on registry texts held in strings,
 * and compares results byte for byte, since their promise is that nothing else moves. Two helpers
 * gather what the sink receives and turn a refusal into nullopt with its reason. Many results then
 * go back through read_registry, which ties writer to reader: both must pick the same entry, the
 * same member and the same refusal words. The tests share only constants and helpers, so they can
 * run in any order.
 */
#include "registry_splice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cerrno>

#include "registry.h"
#include "registry_reader.h"
#include "registry_test_steps.h"

namespace velk {
namespace {

using namespace std::chrono;
using testing::HasSubstr;

// One instant as a time and as the quoted text expected for it; change both or neither. `kStamp`
// is a plain character pointer, so the tables wrap it in std::string before joining it to a
// literal with `+`.
const TimePoint kSpliceTime = sys_days(2026y / 6 / 1) + 12h;
constexpr const char* kStamp = "\"2026-06-01T12:00:00Z\"";

// What fork's splice writes for `text` (nullopt: no file yet), gathered in
// a string; nullopt with `*problem` when it refuses.
std::optional<std::string> recorded_text(std::optional<std::string_view> text, std::string_view id, TimePoint now,
                                         std::string* problem, std::uintmax_t max_bytes = kMaxRegistryBytes) {
  std::string out;
  const RegistrySplice splice = splice_recorded_agent(text, id, now, max_bytes, [&](std::string_view bytes) {
    out += bytes;
    return 0;
  });
  EXPECT_EQ(splice.write_error, 0);
  // Callers that expect success may pass null when they have no use for the reason.
  if (problem != nullptr) *problem = splice.problem;
  if (!splice.problem.empty()) return std::nullopt;
  return out;
}

using registry_test::ids_of;

// What `fork` writes is the old text with only these changes; nothing else
// moves, so the expected output is spelled out whole.
TEST(RegistrySplice, ChangesOnlyTheEntryAndLastUsed) {
  // The first case holds values that parsing and printing again could spoil: 18446744073709551616
  // is 2 to the power 64, one more than an unsigned 64-bit integer holds, and 1e400 is beyond a
  // double. A replaced value leaves the spacing around it alone. An added member takes its indent
  // from the text: a line break and two spaces in the case with one member a line, CRLF and a tab
  // in the CRLF case.
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"big and odd numbers in unknown members are kept as written",
       R"({"version":2,"n":[12345678901234567890123,18446744073709551616,1e400,-0,1.0E+2],"ids":[],"last_used":"x"})",
       R"({"version":2,"n":[12345678901234567890123,18446744073709551616,1e400,-0,1.0E+2],"ids":[{"id": "child", "last_active": )" +
           std::string(kStamp) + R"(}],"last_used":"child"})"},
      {"a listed agent gets a new last_active, its other members stay",
       R"({"version":2,"ids":[{"id":"a"},{"x":1e999,"id":"child","last_active":"old","y":[1]}],"last_used":"a"})",
       R"({"version":2,"ids":[{"id":"a"},{"x":1e999,"id":"child","last_active":)" + std::string(kStamp) +
           R"(,"y":[1]}],"last_used":"child"})"},
      {"a listed agent without last_active gets one",
       R"({"version":2,"ids":[{"id":"child" , "z":null }],"last_used":"a"})",
       R"({"version":2,"ids":[{"id":"child" , "z":null, "last_active": )" + std::string(kStamp) + R"( }],"last_used":"child"})"},
      {"only the first entry of a repeated id changes, as readers use the first",
       R"({"version":2,"ids":[{"id":"child"},{"id":"child","last_active":"old"}],"last_used":"child"})",
       R"({"version":2,"ids":[{"id":"child", "last_active": )" + std::string(kStamp) +
           R"(},{"id":"child","last_active":"old"}],"last_used":"child"})"},
      {"an escaped id is the same id",
       R"({"version":2,"ids":[{"id":"\u0063hild","last_active":"old"}]})",
       R"({"version":2,"ids":[{"id":"\u0063hild","last_active":)" + std::string(kStamp) + R"(}],"last_used": "child"})"},
      {"missing ids and last_used are added after the last member",
       "{\n  \"version\": 2,\n  \"note\": 0.10\n}\n",
       "{\n  \"version\": 2,\n  \"note\": 0.10,\n  \"ids\": [{\"id\": \"child\", \"last_active\": " + std::string(kStamp) +
           "}],\n  \"last_used\": \"child\"\n}\n"},
      {"a new entry is indented like the one before it",
       "{\"version\": 2, \"ids\": [\n    {\"id\": \"a\"},\n    {\"id\": \"b\"}\n  ], \"last_used\": \"a\"}",
       "{\"version\": 2, \"ids\": [\n    {\"id\": \"a\"},\n    {\"id\": \"b\"},\n    {\"id\": \"child\", \"last_active\": " +
           std::string(kStamp) + "}\n  ], \"last_used\": \"child\"}"},
      {"only the last of members named twice changes, as readers use the last",
       R"({"version":2,"ids":[{"id":"a"}],"last_used":"a","ids":[],"last_used":"b"})",
       R"({"version":2,"ids":[{"id":"a"}],"last_used":"a","ids":[{"id": "child", "last_active": )" + std::string(kStamp) +
           R"(}],"last_used":"child"})"},
      {"entries the readers skip are kept as they stand",
       R"({"version":2,"ids":["junk",{"id":"../x"}]})",
       R"({"version":2,"ids":["junk",{"id":"../x"},{"id": "child", "last_active": )" + std::string(kStamp) +
           R"(}],"last_used": "child"})"},
      {"CRLF and odd white space around the members",
       "{\r\n\t\"version\" :\t2 ,\r\n\t\"ids\" : [ {\"id\":\"a\"} ] \r\n}\r\n",
       "{\r\n\t\"version\" :\t2 ,\r\n\t\"ids\" : [ {\"id\":\"a\"}, {\"id\": \"child\", \"last_active\": " + std::string(kStamp) +
           "} ],\r\n\t\"last_used\": \"child\" \r\n}\r\n"},
      {"an escaped key is the same key",
       R"({"version":2,"\u0069ds":[],"last_\u0075sed":"a"})",
       R"({"version":2,"\u0069ds":[{"id": "child", "last_active": )" + std::string(kStamp) + R"(}],"last_\u0075sed":"child"})"},
      {"strings holding brackets and quotes do not confuse the scan",
       R"({"version":2,"s":"]}\"{[,:","ids":[{"id":"x]","k":"\\"}]})",
       R"({"version":2,"s":"]}\"{[,:","ids":[{"id":"x]","k":"\\"},{"id": "child", "last_active": )" + std::string(kStamp) +
           R"(}],"last_used": "child"})"},
  };
  for (const auto& c : cases) {
    std::string problem;
    const auto recorded = recorded_text(c.text, "child", kSpliceTime, &problem);
    ASSERT_TRUE(recorded) << c.name << ": " << problem;
    EXPECT_EQ(*recorded, c.expected) << c.name;
    // The largest growth in the table is 91 bytes, where both members are missing: 54 for the
    // entry, 9 for `"ids": []`, 20 for `"last_used": "child"`, and 4 for each of the two commas
    // with its line break and indent.
    EXPECT_LE(recorded->size(), c.text.size() + 200) << c.name;
    // Equal bytes show that the edit is the expected one; reading them back shows that readers
    // find the agent, its time and last_used where the splice put them. The time compares exactly
    // because kSpliceTime has no fraction of a second, which the stamp would not show.
    const RegistryRead read = read_registry(*recorded);
    ASSERT_TRUE(read.usable) << c.name;
    ASSERT_TRUE(read.registry.find("child").has_value()) << c.name;
    EXPECT_EQ(read.registry.find("child")->last_active, kSpliceTime) << c.name;
    EXPECT_EQ(read.registry.last_used, "child") << c.name;
  }
}

// JSON leaves a member named twice open; the reader takes the last value, as
// fork's splice does. Reading the first "ids" too once made `fork`
// rewrite the file without agents that list and pick-spec had shown.
TEST(RegistrySplice, AMemberNamedTwiceCountsWithItsLastValue) {
  // A value overruled by a later one leaves no trace, not even a problem: in the second case the
  // first array holds a number and a repeated id, yet neither is reported. The last value counts
  // even when it is the worse one, so `"version":2,"version":[2]` is unusable, and a last_used of
  // 5 after "b" reads as empty.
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
    const RegistryRead read = read_registry(c.text);
    EXPECT_EQ(ids_of(read.registry), c.ids) << c.text;
    EXPECT_EQ(read.registry.last_used, c.last_used) << c.text;
    // Usable files here have no problem at all and unusable ones exactly one, so an empty `ids` in
    // a case also fixes the number of problems.
    EXPECT_EQ(read.problems.size(), c.ids.empty() ? 1u : 0u) << c.text;

    std::string problem;
    const auto recorded = recorded_text(c.text, "newbie", sys_days(2026y / 6 / 1), &problem);
    // Reader and writer must agree on which files are registries: a text is recorded exactly when
    // it was readable.
    ASSERT_EQ(recorded.has_value(), !c.ids.empty()) << c.text << ": " << problem;
    if (!recorded) continue;
    std::vector<std::string> expected = c.ids;
    // The new agent belongs at the end of the array that counts. Put into an overruled array, it
    // would be missing from what the reader returns.
    expected.push_back("newbie");
    EXPECT_EQ(ids_of(read_registry(*recorded).registry), expected) << c.text;
  }
}

TEST(RegistrySplice, CreatesARegistryWhenThereIsNone) {
  std::string problem;
  const auto text = recorded_text(std::nullopt, "newbie", sys_days(2026y / 5 / 10) + 14h, &problem);
  ASSERT_TRUE(text) << problem;
  const RegistryRead read = read_registry(*text);
  EXPECT_TRUE(read.problems.empty());
  EXPECT_EQ(ids_of(read.registry), std::vector<std::string>{"newbie"});
  EXPECT_EQ(read.registry.entries[0].last_active, sys_days(2026y / 5 / 10) + 14h);
  EXPECT_EQ(read.registry.last_used, "newbie");
}

// The object is a level of its own, so the text is depth + 1 levels deep: nested(2) gives
// `{"version":2,"deep":[[]],"ids":[]}`, three levels. `ids` stands last and empty, which the check
// of the accepted depth relies on.
std::string nested(std::size_t depth) {
  return R"({"version":2,"deep":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"ids":[]})";
}

// Deep nesting is refused by readers and the splice alike, naming the
// limit; a file just within it is copied as it stands.
TEST(RegistrySplice, RefusesNestingDeeperThanTheLimit) {
  // With the object around them, kMaxRegistryDepth arrays go one level past the constant. At the
  // two larger depths, code that recursed once per bracket could use up its stack instead of
  // reporting a problem.
  for (const std::size_t depth : {std::size_t{30'000}, std::size_t{100'000}, kMaxRegistryDepth}) {
    const std::string text = nested(depth);
    EXPECT_FALSE(read_registry(text).usable) << depth;
    std::string problem;
    EXPECT_EQ(recorded_text(text, "child", kSpliceTime, &problem), std::nullopt) << depth;
    // The limit is written out here as 512, while the depths tested follow kMaxRegistryDepth; a
    // change of the constant means looking at this text too.
    EXPECT_EQ(problem, "the registry nests deeper than 512 levels") << depth;
  }
  // Two arrays fewer, plus the object, make kMaxRegistryDepth - 1 levels.
  const std::string within = nested(kMaxRegistryDepth - 2);
  std::string problem;
  const auto recorded = recorded_text(within, "child", kSpliceTime, &problem);
  ASSERT_TRUE(recorded) << problem;
  // The text ends in `"ids":[]}`. The entry goes in before the `]` and last_used before the `}`,
  // so everything ahead of those last two bytes must come out unchanged.
  EXPECT_EQ(recorded->substr(0, within.size() - 2), within.substr(0, within.size() - 2));
}

// Text the reader refuses is refused before a byte is written, with the
// reader's own words, so `fork` and `list` say the same of a file.
TEST(RegistrySplice, RefusesWhatReadersRefuseInTheirWords) {
  // The zero byte is joined on as a char; inside a literal turned into a string it would end the
  // text and the rest would be lost. The registry before it is 22 bytes, so it stands at column
  // 23.
  const std::string with_nul = std::string(R"({"version":2,"ids":[]})") + '\0' + "garbage";
  const struct {
    std::string text;
    const char* problem;
  } cases[] = {
      {"", "not valid JSON at line 1, column 1: the document is empty"},
      {"not json", "not valid JSON at line 1, column 2: invalid value"},
      {R"({"version":3,"ids":[]})", "unsupported registry version 3"},
      {"[1,2]", "not a JSON object"},
      {R"({"version":2,"ids":[})", "not valid JSON at line 1, column 21"},
      {R"({"version":2,"ids":[1,]})", "not valid JSON at line 1, column 23"},
      {R"({"version":2,"ids":[]} {})", "there is text after the registry's closing brace, at line 1, column 24"},
      {with_nul, "there is text after the registry's closing brace, at line 1, column 23"},
  };
  for (const auto& c : cases) {
    bool wrote = false;
    const RegistrySplice splice = splice_recorded_agent(c.text, "child", kSpliceTime, kMaxRegistryBytes, [&](std::string_view) {
      // Set by the mere call, so even an empty piece handed to the sink counts as writing.
      wrote = true;
      return 0;
    });
    // Some rows give only the start of the message, hence the search; the comparison with the
    // reader's problem further down is exact.
    EXPECT_THAT(splice.problem, HasSubstr(c.problem)) << c.text;
    EXPECT_FALSE(wrote) << c.text;
    const RegistryRead read = read_registry(c.text);
    ASSERT_FALSE(read.usable) << c.text;
    EXPECT_EQ(read.problems.front(), splice.problem) << c.text;
  }
}

// A sink that fails stops the splice with its errno.
TEST(RegistrySplice, StopsAtTheFirstFailedWrite) {
  int calls = 0;
  const RegistrySplice splice =
      splice_recorded_agent(R"({"version":2,"ids":[{"id":"a"}],"last_used":"a"})", "child", kSpliceTime, kMaxRegistryBytes, [&](std::string_view) {
        ++calls;
        return ENOSPC;
      });
  // A failed write is kept apart from a refusal: the errno is set and `problem` stays empty, which
  // lets a caller tell an incomplete output from one never begun.
  EXPECT_EQ(splice.write_error, ENOSPC);
  EXPECT_EQ(splice.problem, "");
  EXPECT_EQ(calls, 1);
}

// The cap readers keep is kept by the writer too: a registry that would
// grow past it is refused, so fork never writes what list cannot read.
TEST(RegistrySplice, RefusesToGrowPastTheCap) {
  const std::string text = R"({"version":2,"ids":[],"last_used":"x"})";
  // Recorded under the usual cap first, to learn the size: 38 bytes grow to 96, by a 54-byte entry
  // and 4 more for "child" in place of "x".
  const std::string grown = *recorded_text(text, "child", kSpliceTime, nullptr);
  // The caps are 95, one byte too few, and 38, where the old text fits but no growth does.
  for (const std::uintmax_t cap : {grown.size() - 1, text.size()}) {
    std::size_t written = 0;
    const RegistrySplice splice = splice_recorded_agent(text, "child", kSpliceTime, cap, [&](std::string_view bytes) {
      written += bytes.size();
      return 0;
    });
    // The message names the size the new text would have, so the splice has to know it before it
    // hands out the first byte.
    EXPECT_EQ(splice.problem, fmt::format("recording the agent would make the registry {} bytes, more than the {} "
                                          "bytes velk reads; forget agents that are no longer needed (velk live prune, velk live forget <id>)",
                                          grown.size(), cap));
    EXPECT_EQ(written, 0u);
  }
  // A cap equal to the new size is enough; only a text that passes it is refused.
  EXPECT_EQ(recorded_text(text, "child", kSpliceTime, nullptr, grown.size()), grown);
}

// What `forget` writes for `text`, gathered in a string; nullopt with the
// refusal in `*refused` (a problem, or the id not listed) when it refuses,
// and then nothing may have been written.
std::optional<std::string> forgotten_text(std::string_view text, const std::vector<std::string>& ids, std::string* refused) {
  std::string out;
  const RegistrySplice splice = splice_forgotten_agents(text, ids, [&](std::string_view bytes) {
    out += bytes;
    return 0;
  });
  EXPECT_EQ(splice.write_error, 0);
  *refused = splice.problem.empty() ? splice.not_listed : splice.problem;
  // A problem and an unlisted id both end up in `*refused`, so an empty string means that the
  // change was made.
  if (refused->empty()) return out;
  EXPECT_EQ(out, "") << "written before refusing";
  return std::nullopt;
}

// Forgetting cuts out each entry of the agents with one separator, so the
// array stays JSON; every other byte stays, so the result is spelled out whole.
TEST(RegistrySplice, ForgettingCutsOutOnlyTheEntriesAndOneSeparatorEach) {
  const std::string abc = R"({"version":2,"ids":[{"id":"a"},{"id":"b"},{"id":"c"}],"last_used":"a"})";
  // Neighbouring entries go as one run. For d, a, b out of four, a and b go with the comma after
  // b, as they open the array, and d goes with the comma before it, which leaves `[{"id":"c"}]`;
  // the order of the ids given plays no part. White space follows the same rule: in `[ {"id":"a"}
  // , 5 ]` the cut ends where the 5 begins, so the space left before it is the one that stood
  // before the first entry.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> ids;
    std::string expected;
  } cases[] = {
      {"the first entry, last_used naming it kept", abc, {"a"}, R"({"version":2,"ids":[{"id":"b"},{"id":"c"}],"last_used":"a"})"},
      {"a middle entry", abc, {"b"}, R"({"version":2,"ids":[{"id":"a"},{"id":"c"}],"last_used":"a"})"},
      {"the last entry", abc, {"c"}, R"({"version":2,"ids":[{"id":"a"},{"id":"b"}],"last_used":"a"})"},
      {"an id given twice is one agent", abc, {"b", "b"}, R"({"version":2,"ids":[{"id":"a"},{"id":"c"}],"last_used":"a"})"},
      {"the first two and the last of four",
       R"({"version":2,"ids":[{"id":"a"},{"id":"b"},{"id":"c"},{"id":"d"}]})", {"d", "a", "b"},
       R"({"version":2,"ids":[{"id":"c"}]})"},
      // An array left empty keeps no white space: it would be a line of
      // nothing but indent in a registry written one entry a line.
      {"the only entry, white space around it too", R"({"version":2,"ids":[ {"id":"a"} ]})", {"a"},
       R"({"version":2,"ids":[]})"},
      {"every entry", R"({"version":2,"ids":[ {"id":"a"} , {"id":"b"} ]})", {"a", "b"}, R"({"version":2,"ids":[]})"},
      {"every entry, one a line", "{\n  \"ids\": [\n    {\"id\": \"a\"},\n    {\"id\": \"b\"}\n  ],\n  \"version\": 2\n}\n",
       {"b", "a"}, "{\n  \"ids\": [],\n  \"version\": 2\n}\n"},
      {"every entry but one that is no entry", R"({"version":2,"ids":[ {"id":"a"} , 5 ]})", {"a"},
       R"({"version":2,"ids":[ 5 ]})"},
      {"every entry of a repeated id, also one readers skip",
       R"({"version":2,"ids":[{"id":"a"},{"id":"b"},{"id":"a","last_active":5}]})", {"a"},
       R"({"version":2,"ids":[{"id":"b"}]})"},
      {"indented with CRLF and tabs, the last",
       "{\r\n\t\"version\" :2,\r\n\t\"ids\" : [\r\n\t\t{\"id\":\"a\"} ,\r\n\t\t{\"id\":\"b\"}\r\n\t]\r\n}\r\n", {"b"},
       "{\r\n\t\"version\" :2,\r\n\t\"ids\" : [\r\n\t\t{\"id\":\"a\"}\r\n\t]\r\n}\r\n"},
      {"indented with CRLF and tabs, the first",
       "{\r\n\t\"version\" :2,\r\n\t\"ids\" : [\r\n\t\t{\"id\":\"a\"} ,\r\n\t\t{\"id\":\"b\"}\r\n\t]\r\n}\r\n", {"a"},
       "{\r\n\t\"version\" :2,\r\n\t\"ids\" : [\r\n\t\t{\"id\":\"b\"}\r\n\t]\r\n}\r\n"},
      {"unknown members around and inside, an id deeper in is not the entry's",
       R"({"x":{"ids":[{"id":"a"}]},"version":2,"ids":[{"n":1e400,"id":"a","y":[{"id":"a"}]},{"id":"b","s":{"id":"a"}}],"z":"a"})",
       {"a"}, R"({"x":{"ids":[{"id":"a"}]},"version":2,"ids":[{"id":"b","s":{"id":"a"}}],"z":"a"})"},
      {"entries readers skip stay",
       R"({"version":2,"ids":["junk",{"id":"../x"},{"id":"a"},7,{"id":1}]})", {"a"},
       R"({"version":2,"ids":["junk",{"id":"../x"},7,{"id":1}]})"},
      {"before an item that is no entry", R"({"version":2,"ids":[{"id":"a"},5]})", {"a"}, R"({"version":2,"ids":[5]})"},
      {"an escaped id is the same id", R"({"version":2,"ids":[{"id":"\u0061"},{"id":"b"}]})", {"a"},
       R"({"version":2,"ids":[{"id":"b"}]})"},
      {"an id named twice in an entry counts with its last value",
       R"({"version":2,"ids":[{"id":"a","id":"b"},{"id":"c"}]})", {"b"}, R"({"version":2,"ids":[{"id":"c"}]})"},
      {"only the last ids, as readers use the last",
       R"({"version":2,"ids":[{"id":"a"}],"ids":[{"id":"a"},{"id":"b"}]})", {"a"},
       R"({"version":2,"ids":[{"id":"a"}],"ids":[{"id":"b"}]})"},
      {"strings holding brackets and commas",
       R"({"version":2,"s":"],{","ids":[{"id":"a","k":"}],\""},{"id":"b"}]})", {"a"},
       R"({"version":2,"s":"],{","ids":[{"id":"b"}]})"},
  };
  for (const auto& c : cases) {
    std::string refused;
    const auto forgotten = forgotten_text(c.text, c.ids, &refused);
    ASSERT_TRUE(forgotten) << c.name << ": " << refused;
    EXPECT_EQ(*forgotten, c.expected) << c.name;
    // The agents that should be left are worked out from the text before the change, without the
    // splice, so a slip in a hand-written expected text shows up too.
    const RegistryRead before = read_registry(c.text), after = read_registry(*forgotten);
    ASSERT_TRUE(after.usable) << c.name;
    std::vector<std::string> kept;
    for (const std::string& id : ids_of(before.registry)) {
      if (std::find(c.ids.begin(), c.ids.end(), id) == c.ids.end()) kept.push_back(id);
    }
    EXPECT_EQ(ids_of(after.registry), kept) << c.name;
    // last_used stays even when it names an agent that is gone, as in the first case.
    EXPECT_EQ(after.registry.last_used, before.registry.last_used) << c.name;
  }
}

// All or none: one agent that no entry names (or one only an earlier
// "ids" names) refuses the whole change, naming it, before a byte is
// written; so does a file readers refuse, in their words.
TEST(RegistrySplice, ForgettingRefusesBeforeWritingAnything) {
  // The first four rows differ in why the agent is missing: listed nowhere, named only by
  // last_used, listed only in an overruled array, or present only in an object outside `ids`. With
  // a, zz, yy the answer is zz, the first missing one in the order given, though a could have been
  // cut. The last row asks the reader for its words at run time, so the parser's message is not
  // copied here.
  const struct {
    std::string text;
    std::vector<std::string> ids;
    std::string refused;
  } cases[] = {
      {R"({"version":2,"ids":[{"id":"a"}]})", {"a", "zz", "yy"}, "zz"},
      {R"({"version":2,"ids":[{"id":"b"}],"last_used":"a"})", {"a"}, "a"},
      {R"({"version":2,"ids":[{"id":"a"}],"ids":[]})", {"a"}, "a"},
      {R"({"version":2,"x":{"id":"a"}})", {"a"}, "a"},
      {R"({"version":3,"ids":[{"id":"a"}]})", {"a"}, "unsupported registry version 3 (expected 2)"},
      {R"({"version":2,"ids":[{"id":"a"}]} x)", {"a"}, "there is text after the registry's closing brace, at line 1, column 34"},
      {nested(kMaxRegistryDepth), {"a"}, "the registry nests deeper than 512 levels"},
      {"{", {"a"}, read_registry("{").problems.front()},
  };
  for (const auto& c : cases) {
    std::string refused;
    EXPECT_EQ(forgotten_text(c.text, c.ids, &refused), std::nullopt) << c.text;
    EXPECT_EQ(refused, c.refused) << c.text;
  }
}

TEST(RegistrySplice, ForgettingStopsAtTheFirstFailedWrite) {
  int calls = 0;
  // A named vector of std::string picks the overload for strings and outlives the call, which
  // borrows it as a span.
  const std::vector<std::string> ids{"a"};
  const RegistrySplice splice = splice_forgotten_agents(R"({"version":2,"ids":[{"id":"a"}]})", ids, [&](std::string_view) {
    ++calls;
    return EIO;
  });
  EXPECT_EQ(splice.write_error, EIO);
  // ok() has to take in the write error too: with no problem and no missing agent, the result
  // would otherwise look like success.
  EXPECT_FALSE(splice.ok());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// Forgetting by lookup, as prune does: agents are numbered, only flagged
// numbers are looked for, and a flagged agent no entry names is refused.
TEST(RegistrySplice, ForgettingByLookupCutsTheFlaggedAgentsOnly) {
  const std::vector<std::string_view> ids{"a", "b", "c", "ghost"};
  // Both functions copy `ids` and `flags`, since the parameter is gone once this lambda returns.
  // `count` takes in the unflagged numbers as well; for those `name` gives an empty view, which
  // marks a number as no agent to forget.
  const auto agents_flagged = [&](std::vector<bool> flags) {
    return AgentsToForget{ids.size(),
                          [ids, flags](std::string_view id) -> std::optional<std::size_t> {
                            for (std::size_t n = 0; n < ids.size(); ++n) {
                              // A known id whose flag is off is treated like an unknown one, so
                              // its entries stay.
                              if (ids[n] == id && flags[n]) return n;
                            }
                            return std::nullopt;
                          },
                          [ids, flags](std::size_t n) { return flags[n] ? ids[n] : std::string_view(); }};
  };
  const std::string text = R"({"version":2,"ids":[{"id":"a"},{"id":"b"},{"id":"c"},{"id":"a"}]})";
  std::string written;
  const auto sink = [&](std::string_view bytes) {
    written += bytes;
    return 0;
  };
  // Flags a and c. The first a goes with the comma after it, then c and the second a go as one run
  // with the comma before c, which leaves b alone.
  EXPECT_TRUE(splice_forgotten_agents(text, agents_flagged({true, false, true, false}), sink).ok());
  EXPECT_EQ(written, R"({"version":2,"ids":[{"id":"b"}]})");
  written.clear();
  // Agent b is listed and ghost is not, so the whole change is refused and b is not cut either.
  const RegistrySplice refused = splice_forgotten_agents(text, agents_flagged({false, true, false, true}), sink);
  EXPECT_EQ(refused.not_listed, "ghost");
  EXPECT_EQ(written, "");
}

}  // namespace
}  // namespace velk
