#pragma once

#include <optional>
#include <string_view>

namespace velk {

inline constexpr long kMinPulseSeconds = 60;
inline constexpr long kMaxPulseSeconds = 86400;  // one day: a longer period is surely a typo

// The pulse period from its command-line text. Throws UsageError for text
// that is not a whole number of seconds or lies outside the allowed range.
long parse_pulse_period(std::string_view text);

// Blocks SIGINT and SIGTERM and waits for one of them for up to `seconds`.
// Returns the signal that ended the wait, or nullopt when the period passed.
std::optional<int> wait_for_signal(long seconds);

}  // namespace velk
