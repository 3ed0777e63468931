#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "listed_agents.h"
#include "registry_entries.h"
#include "time_text.h"

namespace velk {

// What keeps a registry's agent from prune. One rule for both places an
// agent leaves something in the tool home: its context directory
// (psyches/tracked/agents/<id>) and its presence path (velkery/<id>).

// What agents of a registry left in the tool home, for prune: its two
// directories are each read once when many agents are asked about (or each
// agent looked up when few, ListedAgentsDirectory), and looked into only
// where the rule needs it, so the cost follows the agents asked about and
// what they left, never what else the tool home holds.
class LeftBehind {
 public:
  // Ready to judge `asked` of the agents in `listed` (which must outlive
  // it). A directory that cannot be read sets error().
  LeftBehind(const ToolHome& tool_home, const RegistryEntries& listed, std::size_t asked);

  // "cannot read <dir>: <reason>", or empty.
  const std::string& error() const;

  // Whether anything of listed agent `index` stands under the tool home:
  // anything at all at either path keeps it (a file of any kind, a link
  // even to nothing, a directory holding anything: a context, a kept
  // earlier version, a record of where it was saved), except an empty
  // directory at the context path, which a killed writer may leave. A path
  // that cannot be looked at sets `*error` ("cannot look for <path>:
  // <reason>", "cannot look into <dir>: <reason>"), never taken for nothing.
  bool has_something(std::size_t index, std::string* error) const;

 private:
  ToolHome tool_home_;
  const RegistryEntries* listed_;
  ListedAgentsDirectory contexts_;
  ListedAgentsDirectory presence_;
};

// How long after its last activity an agent is kept whatever it left:
// another process may be about to save its context or write its presence.
inline constexpr std::string_view kDefaultPruneExpiry = "1h";

// The grace period --expire gives: "now" (none), or a whole number with a
// unit: s, m, h, d or w ("90s", "30m", "1h", "2d"). nullopt for anything else.
std::optional<std::chrono::seconds> parse_prune_expiry(std::string_view text);

// Whether an agent last active at `last_active` is within `grace` of
// `now`. An unknown time is not recent, nor is one in the future (a clock
// or a hand that wrote it cannot be trusted to keep an agent forever).
bool active_within(const std::optional<TimePoint>& last_active, TimePoint now, std::chrono::seconds grace);

}  // namespace velk
