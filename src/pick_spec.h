#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "recency.h"
#include "registry.h"
#include "time_text.h"

namespace velk {

// The pick-spec report tells a picker what to offer when the user resumes
// work in a repository. One JSON object whose `kind` names the case:
//   prompt-new  no agents known: `options` holds three starters
//   auto        one agent, offline: its `id`, to resume directly
//   all-live    every agent live: a "Fork <id>" option each
//   pick        otherwise: offline agents by recency, then "Fork <id>" options
//   resolve     the state of one agent asked for with --resolve

struct PickOption {
  std::string label;
  std::string description;
  std::optional<std::string> context_from;  // its context was saved from this other repository
};

// A running agent, as its presence record shows it.
struct LiveAgent {
  std::int64_t pid = 0;
  std::optional<TimePoint> started;
};

using LiveAgents = std::map<std::string, LiveAgent, std::less<>>;

// The agents whose saved context was saved from another repository than
// the one asking, with that repository's path: resuming one here would
// load another project's context, so the report says so.
using ContextOrigins = std::map<std::string, std::string, std::less<>>;

// The options of a report: fixed ones, or a registry's agents in the order
// offered (offline ones, then the live ones as forks). An agent's option is
// made when it is asked for, so a million agents never exist as a million
// pairs of strings: eight bytes each. Such options point into the registry
// and the live agents, which must outlive them.
class PickOptions {
 public:
  explicit PickOptions(std::vector<PickOption> fixed) : fixed_(std::move(fixed)) {}
  // `offline` in the order offered, each an entry's index in its low bits.
  PickOptions(const Registry& registry, std::vector<std::uint64_t> offline, std::vector<std::uint32_t> live,
              const LiveAgents& live_agents, const ContextOrigins& elsewhere, const SavedHere& saved_here,
              TimePoint now);

  std::size_t size() const { return fixed_.size() + offline_.size() + live_.size(); }
  PickOption operator[](std::size_t index) const;

 private:
  std::vector<PickOption> fixed_;
  const Registry* registry_ = nullptr;
  std::vector<std::uint64_t> offline_;
  std::vector<std::uint32_t> live_;  // indices of entries
  const LiveAgents* live_agents_ = nullptr;
  const ContextOrigins* elsewhere_ = nullptr;
  const SavedHere* saved_here_ = nullptr;
  TimePoint now_{};
};

// The report as data; write_report gives it its JSON form, members in the
// order kind, id, context_from, options, body_addendum, error, state (absent
// ones left out).
struct PickSpecReport {
  std::string kind;
  std::optional<std::string> id;
  std::optional<std::string> context_from;  // of `id`, as in PickOption
  std::optional<PickOptions> options;
  std::optional<std::string> body_addendum;
  std::optional<std::string> error;
  std::optional<std::string> state;
};

// The report for the registry's agents, given which of them run, whose
// contexts were saved elsewhere and when the others were saved here, at
// `now`: offline agents by last_activity, most recent first. Its options
// point into `registry`, `live_agents`, `elsewhere` and `saved_here`.
PickSpecReport pick_spec_report(const Registry& registry, const LiveAgents& live_agents, TimePoint now,
                                const ContextOrigins& elsewhere, const SavedHere& saved_here);

// The same with no context saved here or elsewhere.
PickSpecReport pick_spec_report(const Registry& registry, const LiveAgents& live_agents, TimePoint now);

// The --resolve report for `id`: an `error` for an invalid id, else its
// `state`: "live" (in `live_agents`), "offline" (listed in the registry or holding a
// presence record) or "unknown".
PickSpecReport resolve_report(std::string_view id, const Registry& registry, const LiveAgents& live_agents,
                              bool has_presence_record);

// Writes the report as one line of JSON. Strings that are not valid UTF-8
// have the bad bytes replaced, so the output always parses.
void write_report(std::ostream& out, const PickSpecReport& report);

}  // namespace velk
