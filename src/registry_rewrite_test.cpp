/*
 * Checks that recording an agent changes only the bytes it must, and that text the scan cannot
 * follow is refused. The first two tests go through record_agent_text and compare whole outputs,
 * or the part before the edit, with text spelled out here. The last two drive RegistryRewriter
 * directly: bytes go in through feed, finish hands back the edits or a problem, and
 * apply_registry_edits turns edits into text. They all record the id "child" at kNow.
 */
#include "registry_rewrite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "registry.h"

namespace velk {
namespace {

using namespace std::chrono;
using testing::HasSubstr;

// Whole seconds, because the stamp's text shows nothing finer and the value read back must equal
// this one exactly.
const TimePoint kNow = sys_days(2026y / 6 / 1) + 12h;
// kNow as a JSON string, quotes included; the two must change together.
constexpr const char* kStamp = "\"2026-06-01T12:00:00Z\"";

// What `fork` writes is the old text with only these changes; nothing else
// moves, so the expected output is spelled out whole.
TEST(RecordAgentText, ChangesOnlyTheEntryAndLastUsed) {
  // A replaced value keeps the spacing around it, while inserted members bring their own ", " and
  // ": ". A member added to an entry goes straight after the last value, before any space:
  // `"z":null }` becomes `"z":null, "last_active": ... }`.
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
      {"strings holding brackets and quotes do not confuse the scan",
       R"({"version":2,"s":"]}\"{[,:","ids":[{"id":"x]","k":"\\"}]})",
       R"({"version":2,"s":"]}\"{[,:","ids":[{"id":"x]","k":"\\"},{"id": "child", "last_active": )" + std::string(kStamp) +
           R"(}],"last_used": "child"})"},
  };
  for (const auto& c : cases) {
    std::string problem;
    const auto recorded = record_agent_text(c.text, "child", kNow, &problem);
    // Ends the test on failure, since the lines below dereference the result.
    ASSERT_TRUE(recorded) << c.name << ": " << problem;
    EXPECT_EQ(*recorded, c.expected) << c.name;
    // Growth must not depend on the input's length. The case that adds both ids and last_used
    // grows by 91 bytes.
    EXPECT_LE(recorded->size(), c.text.size() + 200) << c.name;
    // Reading the output back shows that the edit landed where readers look: with a repeated id,
    // an edit to the second entry would leave find returning one without the new time.
    const RegistryRead read = parse_registry(*recorded);
    ASSERT_TRUE(read.usable) << c.name;
    ASSERT_NE(read.registry.find("child"), nullptr) << c.name;
    EXPECT_EQ(read.registry.find("child")->last_active, kNow) << c.name;
    EXPECT_EQ(read.registry.last_used, "child") << c.name;
  }
}

// The root object is a level too, so the text nests depth + 1 levels: nested(2) holds
// `"deep":[[]]` and is three deep. It must end in the empty ids list and the root's brace, which
// the test below counts on.
std::string nested(std::size_t depth) {
  return R"({"version":2,"deep":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"ids":[]})";
}

// Deep nesting is read (list and pick-spec use what they can) but not
// rewritten: the refusal names the limit, and a file just within it is
// copied as it stands.
TEST(RecordAgentText, RefusesNestingDeeperThanTheLimit) {
  // 512 arrays inside the root make 513 levels, one too many.
  for (const std::size_t depth : {std::size_t{30'000}, std::size_t{100'000}, kMaxRegistryDepth}) {
    const std::string text = nested(depth);
    // The reader accepts the text, so the refusal below comes from the rewriting.
    EXPECT_TRUE(parse_registry(text).usable) << depth;
    std::string problem;
    EXPECT_EQ(record_agent_text(text, "child", kNow, &problem), std::nullopt) << depth;
    EXPECT_EQ(problem, "the registry nests deeper than 512 levels") << depth;
  }
  // 510 arrays and the root make 511 levels.
  const std::string within = nested(kMaxRegistryDepth - 2);
  std::string problem;
  const auto recorded = record_agent_text(within, "child", kNow, &problem);
  ASSERT_TRUE(recorded) << problem;
  // The new entry goes between the brackets of ids, so all but the final `]}` must match the
  // input.
  EXPECT_EQ(recorded->substr(0, within.size() - 2), within.substr(0, within.size() - 2));
}

// The scan trusts nothing: text that is not what the reader accepted
// (the file changed in between) fails instead of splicing blindly.
TEST(RegistryRewriter, FailsOnTextThatIsNotARegistry) {
  const struct {
    const char* text;
    const char* problem;
  } cases[] = {
      {R"([1])", "not a JSON object"},
      {R"({"version":2,"ids":[})", "brackets do not match"},
      {R"({"version":2,"ids":[1,]})", "comma stands before a closing bracket"},
      {R"({"version":2,"ids":[]} {})", "text after the registry's closing brace"},
      {R"({"version":2,"ids":[])", "ends before its closing brace"},
      {R"({"version":2 3})", "without a comma"},
  };
  for (const auto& c : cases) {
    RegistryRewriter rewriter("child", kNow);
    // The result of feed is not needed: finish reports the failure, and a missing closing brace
    // can only be noticed there.
    rewriter.feed(c.text);
    std::string problem;
    EXPECT_TRUE(rewriter.finish(&problem).empty()) << c.text;
    EXPECT_THAT(problem, HasSubstr(c.problem)) << c.text;
  }
}

// Fed byte by byte, as a file arrives in pieces, the scan finds the same edits.
TEST(RegistryRewriter, PiecesGiveTheSameEditsAsTheWhole) {
  const std::string text = R"({"version":2,"ids":[{"id":"a"},{"id":"child","last_active":"old"}],"last_used":"a"})";
  RegistryRewriter whole("child", kNow), bytewise("child", kNow);
  whole.feed(text);
  // Each view points at a loop variable that is gone after the call, so the scan has to keep what
  // it needs itself.
  for (const char c : text) bytewise.feed(std::string_view(&c, 1));
  std::string problem;
  const auto expected = apply_registry_edits(text, whole.finish(&problem));
  EXPECT_EQ(apply_registry_edits(text, bytewise.finish(&problem)), expected);
  // Two failed scans would also agree, both leaving the text unedited, so the problem must be
  // empty too.
  EXPECT_EQ(problem, "");
}

}  // namespace
}  // namespace velk
