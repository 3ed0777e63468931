#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// What a timestamp looks like, for messages about one that does not parse.
inline constexpr std::string_view kTimestampExample = "2026-05-10T14:00:00Z";

// "2026-05-10T14:00:00Z": UTC, whole seconds (a fraction is dropped).
std::string format_timestamp(TimePoint time);

// Reads a UTC timestamp "YYYY-MM-DDTHH:MM:SSZ", with an optional fraction of
// a second before the Z. Anything else, a date that does not exist, or a time
// the clock cannot hold (before 1677-09-21T00:12:44Z or after
// 2262-04-11T23:47:16Z) gives nullopt.
std::optional<TimePoint> parse_timestamp(std::string_view text);

// Whole seconds from `from` to `to`, rounded down (negative when `to` is
// earlier). Use it rather than `to - from`, which overflows for times more
// than 292 years apart.
std::chrono::seconds seconds_between(TimePoint from, TimePoint to);

// How long before `now` `then` was: "45s ago", "12m ago", "3h ago", "5d ago",
// "2y ago".
// A time in the future (clock skew) reads "0s ago".
std::string age_text(TimePoint then, TimePoint now);

// A duration in the largest whole unit: "45s", "12m", "3h", "5d", "2y"
// (a year of 365.2425 days).
std::string duration_text(std::chrono::seconds duration);

}  // namespace velk
