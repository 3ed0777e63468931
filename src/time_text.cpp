#include "time_text.h"

#include <charconv>
#include <fmt/format.h>

namespace velk {

using namespace std::chrono;

std::string format_timestamp(TimePoint time) {
  const auto whole = floor<seconds>(time);
  const auto day = floor<days>(whole);
  const year_month_day date(day);
  const hh_mm_ss clock(whole - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

namespace {

// Reads exactly `width` digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t width) {
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool separator_at(std::string_view text, std::size_t pos, char c) { return pos < text.size() && text[pos] == c; }

}  // namespace

std::optional<TimePoint> parse_timestamp(std::string_view text) {
  const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  const auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  if (!separator_at(text, 4, '-') || !separator_at(text, 7, '-') || !separator_at(text, 10, 'T') ||
      !separator_at(text, 13, ':') || !separator_at(text, 16, ':')) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  if (separator_at(text, pos, '.')) {
    ++pos;
    const std::size_t first = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == first) return std::nullopt;
  }
  if (pos + 1 != text.size() || text[pos] != 'Z') return std::nullopt;
  const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  // The clock counts nanoseconds in 64 bits; a time it cannot hold (a year
  // like 3414 in a hand-edited file) would overflow on the conversion.
  const sys_seconds time = sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s);
  if (time < ceil<seconds>(TimePoint::min()) || time > floor<seconds>(TimePoint::max())) return std::nullopt;
  return TimePoint(time);
}

namespace {
// A year of the calendar's average length, so a date a year back reads "1y".
constexpr std::int64_t kSecondsPerYear = duration_cast<seconds>(years(1)).count();
}  // namespace

namespace {
// A count and its unit, written by hand: list --all writes a million of them.
std::string count_text(std::int64_t count, char unit) {
  char text[24];
  char* end = std::to_chars(text, text + sizeof text - 1, count).ptr;
  *end++ = unit;
  return std::string(text, end);
}
}  // namespace

std::string duration_text(seconds duration) {
  const auto count = duration.count();
  if (count < 60) return count_text(count, 's');
  if (count < 3600) return count_text(count / 60, 'm');
  if (count < 86400) return count_text(count / 3600, 'h');
  if (count < kSecondsPerYear) return count_text(count / 86400, 'd');
  return count_text(count / kSecondsPerYear, 'y');
}

seconds seconds_between(TimePoint from, TimePoint to) {
  // Whole seconds and the fractions apart: two times centuries apart differ
  // by more nanoseconds than 64 bits hold.
  const auto from_s = floor<seconds>(from), to_s = floor<seconds>(to);
  return (to_s - from_s) + floor<seconds>((to - to_s) - (from - from_s));
}

std::string age_text(TimePoint then, TimePoint now) {
  const seconds age = seconds_between(then, now);
  std::string text = duration_text(age.count() < 0 ? seconds(0) : age);
  text += " ago";
  return text;
}

}  // namespace velk
