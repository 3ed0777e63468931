/*
 * Checks formatting, parsing, differences and age texts of UTC times. Every time is a fixed
 * calendar date built with `at` or written as text, so no result depends on when the tests run.
 * Many cases sit right at a limit: the clock's range, a unit change or a rounding step.
 */
#include "time_text.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

using namespace std::chrono;

// Builds a time from a date and an offset in whole seconds; tests that need a fraction add
// milliseconds to the result.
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
  // Each text breaks one rule of the format or calendar. 2026 is not a leap year, so February 29
  // does not exist; ".Z" has a point without digits; and "+026" has the right length but a sign
  // where a digit must stand.
  for (const char* text : {"", "2026-05-10", "2026-05-10T14:00:00", "2026-05-10 14:00:00Z", "2026-05-10T14:00:00+00:00",
                           "2026-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-05-10T24:00:00Z",
                           "2026-05-10T14:60:00Z", "2026-05-10T14:00:00.Z", "2026-05-10T14:00:00Zjunk", "yesterday",
                           "+026-05-10T14:00:00Z"}) {
    EXPECT_EQ(parse_timestamp(text), std::nullopt) << text;
  }
}

// The clock holds nanoseconds in 64 bits, about 1677 to 2262; a year outside
// that, such as 3414 in a hand-edited registry, used to overflow on reading.
TEST(TimeText, RefusesTimesTheClockCannotHold) {
  // The limits are the first and last whole seconds the clock can hold. 23:47:16.999 passes
  // because the fraction is dropped before the range is checked.
  const struct {
    const char* text;
    bool holds;
  } cases[] = {{"1677-09-21T00:12:43Z", false}, {"1677-09-21T00:12:44Z", true}, {"2262-04-11T23:47:16.999Z", true},
               {"2262-04-11T23:47:17Z", false}, {"3414-05-10T14:00:00Z", false}, {"0000-01-01T00:00:00Z", false},
               {"9999-12-31T23:59:59Z", false}};
  for (const auto& c : cases) {
    const std::optional<TimePoint> time = parse_timestamp(c.text);
    EXPECT_EQ(time.has_value(), c.holds) << c.text;
    if (time) {
      // The first 19 characters are the date and time without fraction or Z, so a value that
      // overflowed on the way in would show up here.
      EXPECT_EQ(format_timestamp(*time), std::string(c.text).substr(0, 19) + "Z");
    }
  }
}

// Times centuries apart differ by more nanoseconds than 64 bits hold.
TEST(TimeText, AgeOfTimesCenturiesApart) {
  // The dates are 213301 days apart, just short of 584 average years of 365.2425 days, hence 583.
  EXPECT_EQ(age_text(at(1678y / 1 / 1), at(2262y / 1 / 1)), "583y ago");
  EXPECT_EQ(age_text(at(2262y / 1 / 1), at(1678y / 1 / 1)), "0s ago");
}

TEST(TimeText, SecondsBetweenRoundsDown) {
  const TimePoint start = at(2026y / 5 / 10, 14h);
  // Fractions are subtracted apart from whole seconds, so both borrow and sign matter: 200ms to
  // 1100ms is 900ms and gives 0, the reverse is -900ms and rounds down to -1, and -100ms to
  // 59900ms is exactly 60s.
  const struct {
    TimePoint from, to;
    seconds expected;
  } cases[] = {{start + 200ms, start + 1100ms, 0s},  {start + 900ms, start + 2100ms, 1s},
               {start - 100ms, start + 59900ms, 60s}, {start + 1100ms, start + 200ms, -1s},
               {start, start, 0s},                     {at(1678y / 1 / 1), at(2262y / 1 / 1), days(213301)},
               {at(2262y / 1 / 1), at(1678y / 1 / 1), -days(213301)}};
  for (const auto& c : cases) EXPECT_EQ(seconds_between(c.from, c.to), c.expected) << c.expected.count();
}

TEST(TimeText, AgeTextUsesTheLargestWholeUnit) {
  const TimePoint now = at(2026y / 5 / 10, 14h);
  // Pairs on either side of a unit change show that the count is cut, not rounded. 365 days is
  // still below the average year and stays in days, while 3 * 365 + 1 = 1096 days just passes
  // three years (1095.7275 days).
  const struct {
    seconds age;
    const char* text;
  } cases[] = {{0s, "0s ago"}, {45s, "45s ago"}, {59s, "59s ago"}, {60s, "1m ago"}, {12min + 59s, "12m ago"},
               {3h, "3h ago"}, {23h + 59min, "23h ago"}, {24h, "1d ago"}, {5 * 24h + 3h, "5d ago"},
               {days(365), "365d ago"}, {days(366), "1y ago"}, {days(3 * 365 + 1), "3y ago"}};
  for (const auto& c : cases) EXPECT_EQ(age_text(now - c.age, now), c.text) << c.age.count();
}

TEST(TimeText, AgeInTheFutureReadsAsNow) {
  const TimePoint now = at(2026y / 5 / 10);
  // The difference is -7200 seconds, which age_text raises to zero before choosing a unit.
  EXPECT_EQ(age_text(now + 2h, now), "0s ago");
}

}  // namespace
}  // namespace velk
