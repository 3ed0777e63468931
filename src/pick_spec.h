#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "registry.h"
#include "time_text.h"

namespace velk {

// The pick-spec report tells a picker what to offer when the user resumes
// work in a repository. One JSON object whose `kind` names the case:
//   prompt-new  no agents known: `options` holds three starters
//   auto        one agent, offline: its `id`, to resume directly
//   all-live    every agent online: a "Fork <id>" option each
//   pick        otherwise: offline agents by recency, then "Fork <id>" options
//   resolve     the state of one agent asked for with --resolve

// A running agent, as its presence record shows it.
struct OnlineAgent {
  std::int64_t pid = 0;
  std::optional<TimePoint> started;
};

using OnlineAgents = std::map<std::string, OnlineAgent, std::less<>>;

// The report for the registry's agents, given which of them run, at `now`.
nlohmann::ordered_json pick_spec_report(const Registry& registry, const OnlineAgents& online, TimePoint now);

// The --resolve report for `id`: an `error` for an invalid id, else its
// `state`: "live" (online), "offline" (listed in the registry or holding a
// presence record) or "unknown".
nlohmann::ordered_json resolve_report(std::string_view id, const Registry& registry, const OnlineAgents& online,
                                      bool has_presence_record);

}  // namespace velk
