// The pulse period: read from its text, and waited out unless SIGINT or
// SIGTERM cuts it short.

#include "pulse.h"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <fmt/format.h>


namespace velk {

std::string pulse_minimum_words() { return fmt::format("Minimum pulse period is {} seconds", kMinPulseSeconds); }

PulsePeriod parse_pulse_period(std::string_view text) {
  long seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  const bool digits_only = !text.empty() && text.front() != '-' && text.front() != '+';
  if (!digits_only || error == std::errc::invalid_argument || end != text.data() + text.size()) {
    return {std::nullopt, fmt::format("invalid pulse period '{}': give a whole number of seconds", text)};
  }
  if (error == std::errc::result_out_of_range || seconds > kMaxPulseSeconds) {
    return {std::nullopt, fmt::format("pulse period '{}' is too long: the maximum is {} seconds", text, kMaxPulseSeconds)};
  }
  if (seconds < kMinPulseSeconds) return {std::nullopt, fmt::format("{} (got {})", pulse_minimum_words(), seconds)};
  return {seconds, {}};
}

std::optional<int> wait_for_signal(long seconds) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked signals stay pending, so one that arrives before the wait still ends it.
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += seconds;
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      left.tv_nsec += 1'000'000'000;
      --left.tv_sec;
    }
    if (left.tv_sec < 0) return std::nullopt;
    const int signal = sigtimedwait(&signals, nullptr, &left);
    if (signal > 0) return signal;
    if (errno == EAGAIN) return std::nullopt;
    // EINTR: another signal interrupted the wait; go on with the time left.
  }
}

}  // namespace velk
