// pulse-wait: one pulse period, cut short by SIGINT or SIGTERM.

#include "commands.h"
#include "pulse.h"

namespace velk {

int run_pulse_wait(const CommandContext&, const std::string& seconds) {
  const PulsePeriod period = parse_pulse_period(seconds);
  if (!period.seconds) throw UsageError(period.error);
  if (const std::optional<int> signal = wait_for_signal(*period.seconds)) return exit_status_for_signal(*signal);
  return kExitOk;
}

}  // namespace velk
