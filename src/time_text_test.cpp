#include "time_text.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

using namespace std::chrono;

TimePoint at(sys_days day, seconds time = seconds(0)) { return day + time; }

TEST(TimeText, FormatsUtcAndDropsTheFraction) {
  EXPECT_EQ(format_timestamp(at(2026y / 3 / 1, 1h + 30min + 15s) + 750ms), "2026-03-01T01:30:15Z");
  EXPECT_EQ(format_timestamp(at(1970y / 1 / 1)), "1970-01-01T00:00:00Z");
}

TEST(TimeText, ParsesWhatItFormats) {
  const TimePoint time = at(2026y / 5 / 10, 14h);
  EXPECT_EQ(parse_timestamp("2026-05-10T14:00:00Z"), time);
  EXPECT_EQ(parse_timestamp("2026-05-10T14:00:00.123Z"), time);  // the fraction is dropped
}

TEST(TimeText, RefusesMalformedOrImpossibleTimes) {
  for (const char* text : {"", "2026-05-10", "2026-05-10T14:00:00", "2026-05-10 14:00:00Z", "2026-05-10T14:00:00+00:00",
                           "2026-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-05-10T24:00:00Z",
                           "2026-05-10T14:60:00Z", "2026-05-10T14:00:00.Z", "2026-05-10T14:00:00Zjunk", "yesterday",
                           "+026-05-10T14:00:00Z"}) {
    EXPECT_EQ(parse_timestamp(text), std::nullopt) << text;
  }
}

TEST(TimeText, AgeTextUsesTheLargestWholeUnit) {
  const TimePoint now = at(2026y / 5 / 10, 14h);
  const struct {
    seconds age;
    const char* text;
  } cases[] = {{0s, "0s ago"}, {45s, "45s ago"}, {59s, "59s ago"}, {60s, "1m ago"}, {12min + 59s, "12m ago"},
               {3h, "3h ago"}, {23h + 59min, "23h ago"}, {24h, "1d ago"}, {5 * 24h + 3h, "5d ago"}};
  for (const auto& c : cases) EXPECT_EQ(age_text(now - c.age, now), c.text) << c.age.count();
}

TEST(TimeText, AgeInTheFutureReadsAsNow) {
  const TimePoint now = at(2026y / 5 / 10);
  EXPECT_EQ(age_text(now + 2h, now), "0s ago");
}

}  // namespace
}  // namespace velk
