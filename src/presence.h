#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry_entries.h"
#include "time_text.h"
#include "tool_home.h"

namespace velk {

// Presence records: `velkery/<id>/` under the tool home, holding the marker
// `ready` (its content carries nothing) and `info.json`, which names the
// agent's process: {"velk_id":"doyle","started":"...","pid":4242,...}.

struct PresenceInfo {
  std::int64_t pid = 0;
  std::string started_text;
  std::optional<TimePoint> started;
  // The agent's working directory, when "cwd" is a string; null or any
  // other value counts as absent and leaves the record as good.
  std::optional<std::string> cwd;
};

// Reads info.json text; on failure returns nullopt and says why in `*problem`.
// `pid` must be a positive integer that a process id can hold.
std::optional<PresenceInfo> parse_presence_info(std::string_view text, std::string* problem);

enum class PresenceState { live, stale };

struct PresenceRecord {
  std::string id;
  PresenceState state = PresenceState::stale;  // live: ready, and its process runs
  PresenceInfo info;
};

struct PresenceScan {
  std::vector<PresenceRecord> records;  // sorted by id
  std::vector<std::string> problems;    // records skipped, one sentence each
  std::string error;  // `velkery` itself cannot be read ("cannot read <dir>: <reason>"): nothing is known
};

// info.json is a handful of members; more than this is not a presence record.
inline constexpr std::uintmax_t kMaxPresenceInfoBytes = 64 * 1024;

// Where a record being removed stands for a moment (presence_prune.h): a
// name no agent id can take, which readers skip, and which the next
// clearing takes up should a killed one have left it.
inline constexpr std::string_view kStalePresencePrefix = ".stale.";

// Where the presence records are: ToolHome::presence_root(); the record of
// agent <id> is its directory <id>.
// A record's files: the marker that says the agent is up, and what names its process.
inline constexpr std::string_view kPresenceMarkerName = "ready";
inline constexpr std::string_view kPresenceInfoName = "info.json";

// Whether process `pid` exists (it may belong to another user).
bool process_alive(std::int64_t pid);

// Reads every presence record under `tool_home`. A record with an invalid
// directory name or an info.json that is unreadable, not a regular file (a
// FIFO, a link), over kMaxPresenceInfoBytes or not valid is skipped with a
// problem. No `velkery` directory means no records; one that cannot be read
// (a tool home that is a file, no permission) sets `error`.
PresenceScan scan_presence(const ToolHome& tool_home,
                           const std::function<bool(std::int64_t)>& alive = process_alive);

// The records of the agents `listed` names, and of no other agent, read as
// scan_presence reads them: each looked up, or `velkery` read once when
// they are many (ListedAgentsDirectory), so the cost follows the agents
// asked about, not the records of every repository sharing the tool home.
PresenceScan scan_listed_presence(const ToolHome& tool_home, const RegistryEntries& listed,
                                  const std::function<bool(std::int64_t)>& alive = process_alive);

// The record of `id` in `scan`, or nullptr.
const PresenceRecord* find_record(const PresenceScan& scan, std::string_view id);

}  // namespace velk
