/*
 * Pins the sentences of a dry run that changes nothing, and the count behind them. Expected texts
 * cover singular, plural, "none" and an empty registry, and the count is taken at a fixed time, so
 * the real clock plays no part.
 */
#include "dry_run_report.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

using namespace std::chrono;

TEST(DryRunReport, SaysHowManyAreKeptAndHowManyByTheGracePeriod) {
  const struct {
    std::size_t listed, by_grace;
    const char* expected;
  } cases[] = {
      {3, 2, "nothing to forget: 3 listed agents are kept, 2 by the grace period"},
      {1, 1, "nothing to forget: 1 listed agent is kept, 1 by the grace period"},
      {4, 0, "nothing to forget: 4 listed agents are kept, none by the grace period"},
      {0, 0, "nothing to forget: the registry lists no agent"},
  };
  for (const auto& c : cases) EXPECT_EQ(nothing_to_forget(c.listed, c.by_grace), c.expected);
  EXPECT_EQ(no_stale_presence(4), "no stale presence record among 4");
}

// The grace period's own rule: recent counts, unknown and future do not.
TEST(DryRunReport, CountsTheAgentsTheGracePeriodKeeps) {
  const TimePoint now = sys_days(2026y / 6 / 1) + 12h;
  Registry registry;
  registry.entries.add({"recent", now - 10min});
  registry.entries.add({"old", now - 2h});
  registry.entries.add({"unknown", std::nullopt});
  registry.entries.add({"future", now + 1h});
  // One hour keeps only "recent", 10 minutes old; three hours also take in "old", at 2 hours.
  EXPECT_EQ(kept_by_grace(registry, now, hours(1)), 1u);
  EXPECT_EQ(kept_by_grace(registry, now, hours(3)), 2u);
}

}  // namespace
}  // namespace velk
