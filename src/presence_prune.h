#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velk {

// Clearing presence records whose agent is gone. A record is removed only
// when the system says no process has its pid (ESRCH: a process of another
// user counts as alive), and that is checked again once the record has been
// renamed aside, so an agent that rewrote its record meanwhile keeps it.

// Whether process `pid` is known not to exist.
bool process_gone(std::int64_t pid);

struct StalePresence {
  std::string id;
  std::int64_t pid = 0;
};

struct PresencePrune {
  std::vector<StalePresence> removed;  // or, for a dry run, those that would be
  std::vector<std::string> kept;       // malformed or unreadable records, one sentence each
  std::size_t looked_at = 0;           // the records read whole, stale or not
  std::string error;                   // velkery cannot be read, or a removal failed: what and why
};

// Removes the records under `tool_home` whose process is gone (`gone`
// decides, for tests); with `dry_run` only says which, under no lock.
// Each removal takes the tool-home lock for that record alone, so no writer
// waits for the whole sweep. Malformed records are kept and named. Stops at
// the first record it cannot remove.
PresencePrune prune_stale_presence(const ToolHome& tool_home, bool dry_run,
                                   const std::function<bool(std::int64_t)>& gone = process_gone);

}  // namespace velk
