/*
 * Checks the reports of pick_spec_report and resolve_report through the JSON that write_report
 * prints, so wording, member order and left-out members are tested along with the choice of case.
 * The tests build small registries with agents aged back from one fixed instant and pass that
 * instant as `now`, which makes texts such as "3h ago" exact. Options are made only while the
 * report is being written, and they point into the registry, live agents and saves. Those may be
 * temporaries in a test's call because json_of finishes within the same full expression; a report
 * kept in a variable would need them kept too.
 */
#include "pick_spec.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <limits>
#include <sstream>

namespace velk {
namespace {

using namespace std::chrono;
using Json = nlohmann::ordered_json;

// Ages are subtracted from this and it is passed as `now`. A real clock here would change the
// expected uptimes in years below.
const TimePoint kPickTime = sys_days(2026y / 5 / 10) + 14h;

// No age gives an entry without a time, which sorts last; hours(3) gives 11:00 on the day of
// kPickTime.
RegistryEntry agent(const std::string& id, std::optional<seconds> age) {
  if (!age) return {id, std::nullopt};
  return {id, kPickTime - *age};
}

// The registry's entries from a literal list, added in order as the reader
// adds them.
RegistryEntries entries_of(std::initializer_list<RegistryEntry> list) {
  RegistryEntries entries;
  // A false from add fails the test and names the entry, so a shortened registry cannot go
  // unnoticed.
  for (const RegistryEntry& entry : list) EXPECT_TRUE(entries.add(entry)) << entry.id;
  return entries;
}

// The report as its JSON text reads, member order kept.
Json json_of(const PickSpecReport& report) {
  // parse throws on malformed text, so each report read this way is also checked to be valid JSON.
  std::ostringstream out;
  write_report(out, report);
  return Json::parse(out.str());
}

// at() throws when `options` is absent, so a report of the wrong kind fails the test instead of
// yielding an empty list.
std::vector<std::string> labels(const Json& report) {
  std::vector<std::string> out;
  for (const auto& option : report.at("options")) out.push_back(option.at("label"));
  return out;
}

// Json is the ordered kind, so comparing this list checks the order of the members as well as
// their presence.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

TEST(PickSpec, NoAgentsPromptsForANewOneWithThreeStarters) {
  const Json report = json_of(pick_spec_report(Registry{}, {}, kPickTime));
  EXPECT_EQ(report["kind"], "prompt-new");
  ASSERT_EQ(report["options"].size(), 3u);
  EXPECT_EQ(report["options"][0]["label"], "repo-bug-handler");
  // A starter has no saved context, so `context_from` must be left out, not written as null.
  for (const auto& option : report["options"]) EXPECT_EQ(keys(option), (std::vector<std::string>{"label", "description"}));
}

// Comparing the whole text also shows that neither `options` nor `context_from` is written in this
// case.
TEST(PickSpec, OneOfflineAgentIsResumedDirectly) {
  const Json report = json_of(pick_spec_report(Registry{entries_of({agent("doyle", hours(3))}), "doyle"}, {}, kPickTime));
  EXPECT_EQ(report.dump(), R"({"kind":"auto","id":"doyle"})");
}

// The shortcut for a single agent applies only when it is offline. A live one is offered as a
// fork, with no addendum because no offline option stands beside it.
TEST(PickSpec, EveryAgentLiveOffersForksOnly) {
  const LiveAgents live_agents{{"doyle", {4242, kPickTime - hours(2)}}};
  const Json report = json_of(pick_spec_report(Registry{entries_of({agent("doyle", hours(3))}), "doyle"}, live_agents, kPickTime));
  EXPECT_EQ(report.dump(), R"json({"kind":"all-live","options":[{"label":"Fork doyle","description":"live (pid 4242, up 2h)"}]})json");
}

// The start comes from info.json, which anything may write: one centuries
// back used to overflow the subtraction, one in the future reads as just started.
TEST(PickSpec, ForkUptimeForAnyStartTime) {
  // Uptimes are rounded down: 90 seconds reads as 1m, and 1677-09-22 to 2026-05-10 as 348y. That
  // date lies close to the earliest a signed 64-bit count of nanoseconds since 1970 can hold. The
  // start five hours ahead gives a negative span, which fork_option raises to zero.
  const struct {
    TimePoint started;
    const char* description;
  } cases[] = {{sys_days(1700y / 1 / 1), "live (pid 7, up 326y)"},
               {sys_days(1677y / 9 / 22), "live (pid 7, up 348y)"},
               {kPickTime - 90s, "live (pid 7, up 1m)"},
               {kPickTime + hours(5), "live (pid 7, up 0s)"}};
  for (const auto& c : cases) {
    const LiveAgents live_agents{{"doyle", {7, c.started}}};
    const Json report = json_of(pick_spec_report(Registry{entries_of({agent("doyle", std::nullopt)}), "doyle"}, live_agents, kPickTime));
    EXPECT_EQ(report["options"][0]["description"], c.description) << format_timestamp(c.started);
  }
}

// Most recent first, whatever the file order; unknown times last.
TEST(PickSpec, OfflineAgentsSortByRecency) {
  // Listed by id, so file order and recency differ: ages of 120, 3, unknown and 24 hours must come
  // out as 3, 24, 120, unknown.
  const Registry registry{entries_of({agent("deployah", hours(120)), agent("doyle", hours(3)),
                                     agent("lost", std::nullopt), agent("todlando", hours(24))}),
                          "doyle"};
  const Json report = json_of(pick_spec_report(registry, {}, kPickTime));
  EXPECT_EQ(report["kind"], "pick");
  EXPECT_EQ(labels(report), (std::vector<std::string>{"doyle", "todlando", "deployah", "lost"}));
  EXPECT_EQ(report["options"][0]["description"], "3h ago");
  EXPECT_EQ(report["options"][1]["description"], "1d ago");
  EXPECT_EQ(report["options"][2]["description"], "5d ago");
  EXPECT_FALSE(report.contains("body_addendum"));
}

// The same with a time and without one, which velk sorts by the id alone.
TEST(PickSpec, TiesGoToLastUsedThenById) {
  // The passes take different branches of the comparison in sort_by_recency. Equal known times
  // fall through the exact time and last_active before last_used decides; unknown times have a
  // zero above the index bits and go straight to last_used and id. Either way c leads and a, b, d
  // follow.
  for (const std::optional<seconds> ago : {std::optional<seconds>(hours(1)), std::optional<seconds>()}) {
    const Registry registry{entries_of({agent("b", ago), agent("c", ago), agent("a", ago), agent("d", ago)}), "c"};
    EXPECT_EQ(labels(json_of(pick_spec_report(registry, {}, kPickTime))), (std::vector<std::string>{"c", "a", "b", "d"}))
        << (ago ? "an hour ago" : "no time");
  }
}

// runner was active last, an hour ago, yet comes after the others: forks follow the offline agents
// whatever their recency.
TEST(PickSpec, LiveAgentsFollowAsForksWithAnAddendum) {
  const Registry registry{entries_of({agent("doyle", hours(3)), agent("todlando", hours(24)), agent("runner", hours(1))}), "doyle"};
  // Without a start time the description ends at the pid, with no "up" part.
  const LiveAgents live_agents{{"runner", {77, std::nullopt}}};
  const Json report = json_of(pick_spec_report(registry, live_agents, kPickTime));
  EXPECT_EQ(keys(report), (std::vector<std::string>{"kind", "options", "body_addendum"}));
  EXPECT_EQ(labels(report), (std::vector<std::string>{"doyle", "todlando", "Fork runner"}));
  EXPECT_EQ(report["options"][2]["description"], "live (pid 77)");
  EXPECT_EQ(report["body_addendum"], "1 of these agents is live elsewhere: pick \"Fork <id>\" to branch off it.");
}

// A last_active in the future (clock skew) sorts as the most recent and never shows a negative age.
TEST(PickSpec, ClockSkewDoesNotProduceNegativeAges) {
  Registry registry{entries_of({agent("doyle", hours(3)), RegistryEntry{"future", kPickTime + hours(5)}}), ""};
  const Json report = json_of(pick_spec_report(registry, {}, kPickTime));
  EXPECT_EQ(labels(report), (std::vector<std::string>{"future", "doyle"}));
  EXPECT_EQ(report["options"][0]["description"], "0s ago");
}

// resolve_report returns as soon as the id is refused, before it works out a state, but still
// echoes the id as given.
TEST(Resolve, InvalidIdGetsAnErrorAndNoState) {
  const Json report = json_of(resolve_report("../etc/passwd", Registry{}, {}, false));
  EXPECT_EQ(keys(report), (std::vector<std::string>{"kind", "id", "error"}));
  EXPECT_EQ(report["id"], "../etc/passwd");
  EXPECT_TRUE(report["error"].is_string());
}

// A live agent is "live" even when unlisted and holding a record, as runner is here. The id
// "stale" is not in the registry, so its record alone makes it "offline".
TEST(Resolve, ValidIdGetsItsState) {
  const Registry registry{entries_of({agent("doyle", hours(3))}), "doyle"};
  const LiveAgents live_agents{{"runner", {77, std::nullopt}}};
  EXPECT_EQ(json_of(resolve_report("runner", registry, live_agents, true))["state"], "live");
  EXPECT_EQ(json_of(resolve_report("doyle", registry, live_agents, false))["state"], "offline");
  EXPECT_EQ(json_of(resolve_report("stale", registry, live_agents, true))["state"], "offline");
  EXPECT_EQ(json_of(resolve_report("nobody", registry, live_agents, false))["state"], "unknown");
  EXPECT_FALSE(json_of(resolve_report("nobody", registry, live_agents, false)).contains("error"));
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

std::int64_t unix_time(TimePoint time) { return duration_cast<seconds>(time.time_since_epoch()).count(); }

// Saves here count as activity: the later of the registry's time and the
// save's. A save after now, however far (a skewed clock, a planted record),
// counts as now and yields to an agent the registry says is active now;
// every description keeps its form.
TEST(PickSpec, RecencyCountsSavesHereUpToNow) {
  // Saves ahead of now are cut to now, so planted and ahead tie with working at 0s. The registry's
  // own times break the tie: working (now), planted (5h), ahead (6h). A save 2 minutes ago
  // outweighs old-saved's 3 days, never has only its save, and recent keeps its 1h because its
  // save is 9 days old.
  const Registry registry{entries_of({agent("recent", hours(1)), agent("ahead", hours(6)), agent("old-saved", days(3)),
                                      agent("working", seconds(0)), agent("planted", hours(5)), agent("never", std::nullopt)}),
                          ""};
  const SavedHere saved{{"old-saved", unix_time(kPickTime - minutes(2))},
                        {"recent", unix_time(kPickTime - days(9))},
                        {"ahead", unix_time(kPickTime + years(10))},
                        {"planted", std::numeric_limits<std::int64_t>::max()},
                        {"never", unix_time(kPickTime - minutes(30))}};
  const Json report = json_of(pick_spec_report(registry, {}, kPickTime, {}, saved));
  EXPECT_EQ(labels(report), (std::vector<std::string>{"working", "planted", "ahead", "old-saved", "never", "recent"}));
  std::vector<std::string> descriptions;
  for (const auto& option : report.at("options")) descriptions.push_back(option.at("description"));
  EXPECT_EQ(descriptions, (std::vector<std::string>{"0s ago", "0s ago", "0s ago", "2m ago", "30m ago", "1h ago"}));
}

}  // namespace
}  // namespace velk
