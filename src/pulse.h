#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk {

inline constexpr long kMinPulseSeconds = 60;
inline constexpr long kMaxPulseSeconds = 86400;  // one day: a longer period is surely a typo

// "Minimum pulse period is 60 seconds": how a period too short is refused,
// and how the help quotes the refusal.
std::string pulse_minimum_words();

// A pulse period read from its command-line text: the seconds, or why the
// text is not a period (for people, naming the text and the allowed range).
struct PulsePeriod {
  std::optional<long> seconds;
  std::string error;  // empty when `seconds` is set
};

// The pulse period from its command-line text: a whole number of seconds
// from kMinPulseSeconds to kMaxPulseSeconds, or the error saying why not.
[[nodiscard]] PulsePeriod parse_pulse_period(std::string_view text);

// Blocks SIGINT and SIGTERM and waits for one of them for up to `seconds`.
// Returns the signal that ended the wait, or nullopt when the period passed.
std::optional<int> wait_for_signal(long seconds);

}  // namespace velk
