/*
 * Counts the agents a grace period keeps and words the messages for a dry run that finds nothing
 * to remove.
 */
#include "dry_run_report.h"

#include <fmt/format.h>

#include "prune_rule.h"

namespace velk {

std::size_t kept_by_grace(const Registry& registry, TimePoint now, std::chrono::seconds grace) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < registry.entries.size(); ++i) {
    if (active_within(registry.entries[i].last_active, now, grace)) ++kept;
  }
  return kept;
}

std::string nothing_to_forget(std::size_t listed, std::size_t by_grace) {
  if (listed == 0) return "nothing to forget: the registry lists no agent";
  // Noun and verb follow `listed`: 1 and 0 give "1 listed agent is kept, none by the grace
  // period", 3 and 2 give "3 listed agents are kept, 2 by the grace period".
  return fmt::format("nothing to forget: {} listed agent{} {} kept, {} by the grace period", listed,
                     listed == 1 ? "" : "s", listed == 1 ? "is" : "are", by_grace == 0 ? std::string("none") : std::to_string(by_grace));
}

std::string no_stale_presence(std::size_t records) { return fmt::format("no stale presence record among {}", records); }

}  // namespace velk
