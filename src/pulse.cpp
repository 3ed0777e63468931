// pulse-wait: one pulse period, cut short by SIGINT or SIGTERM.

#include "pulse.h"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <fmt/format.h>

#include "command_context.h"
#include "commands.h"

namespace velk {

long parse_pulse_period(std::string_view text) {
  long seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  const bool digits_only = !text.empty() && text.front() != '-' && text.front() != '+';
  if (!digits_only || error == std::errc::invalid_argument || end != text.data() + text.size()) {
    throw UsageError(fmt::format("invalid pulse period '{}': give a whole number of seconds", text));
  }
  if (error == std::errc::result_out_of_range || seconds > kMaxPulseSeconds) {
    throw UsageError(fmt::format("pulse period '{}' is too long: the maximum is {} seconds", text, kMaxPulseSeconds));
  }
  if (seconds < kMinPulseSeconds) {
    throw UsageError(fmt::format("Minimum pulse period is {} seconds (got {})", kMinPulseSeconds, seconds));
  }
  return seconds;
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

int run_pulse_wait(const CommandContext&, const std::string& seconds) {
  const long period = parse_pulse_period(seconds);
  if (const std::optional<int> signal = wait_for_signal(period)) return 128 + *signal;
  return kExitOk;
}

}  // namespace velk
