#include "pick_spec.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <vector>

#include "agent_id.h"

namespace velk {

using Json = nlohmann::ordered_json;

namespace {

struct Starter {
  std::string_view label;
  std::string_view description;
};

// Offered when the repository knows no agent yet, most useful first.
constexpr std::array<Starter, 3> kStarters = {{
    {"repo-bug-handler", "Start a new agent that triages and fixes bugs in this repository"},
    {"repo-feature-builder", "Start a new agent that builds features in this repository"},
    {"repo-reviewer", "Start a new agent that reviews changes in this repository"},
}};

Json option(std::string_view label, std::string_view description) {
  return Json{{"label", label}, {"description", description}};
}

Json prompt_new() {
  Json options = Json::array();
  for (const Starter& starter : kStarters) options.push_back(option(starter.label, starter.description));
  return Json{{"kind", "prompt-new"}, {"options", std::move(options)}};
}

Json fork_option(const std::string& id, const OnlineAgent& agent, TimePoint now) {
  std::string details = fmt::format("pid {}", agent.pid);
  if (agent.started) details += ", up " + duration_text(std::chrono::floor<std::chrono::seconds>(
                                              std::max(now - *agent.started, TimePoint::duration::zero())));
  return option("Fork " + id, fmt::format("live ({})", details));
}

std::string offline_description(const RegistryEntry& entry, TimePoint now) {
  if (!entry.last_active) return "last activity unknown";
  return age_text(*entry.last_active, now);
}

// Most recently active first; an unknown time last; ties: the registry's
// last_used first, then by id.
std::vector<const RegistryEntry*> by_recency(std::vector<const RegistryEntry*> entries, const std::string& last_used) {
  std::sort(entries.begin(), entries.end(), [&](const RegistryEntry* a, const RegistryEntry* b) {
    if (a->last_active.has_value() != b->last_active.has_value()) return a->last_active.has_value();
    if (a->last_active && *a->last_active != *b->last_active) return *a->last_active > *b->last_active;
    if ((a->id == last_used) != (b->id == last_used)) return a->id == last_used;
    return a->id < b->id;
  });
  return entries;
}

}  // namespace

Json pick_spec_report(const Registry& registry, const OnlineAgents& online, TimePoint now) {
  if (registry.entries.empty()) return prompt_new();
  std::vector<const RegistryEntry*> offline, live;
  for (const RegistryEntry& entry : registry.entries) (online.contains(entry.id) ? live : offline).push_back(&entry);

  if (live.empty() && offline.size() == 1) return Json{{"kind", "auto"}, {"id", offline.front()->id}};

  Json options = Json::array();
  for (const RegistryEntry* entry : by_recency(offline, registry.last_used)) {
    options.push_back(option(entry->id, offline_description(*entry, now)));
  }
  for (const RegistryEntry* entry : live) options.push_back(fork_option(entry->id, online.find(entry->id)->second, now));

  if (offline.empty()) return Json{{"kind", "all-live"}, {"options", std::move(options)}};
  Json report{{"kind", "pick"}, {"options", std::move(options)}};
  if (!live.empty()) {
    report["body_addendum"] = fmt::format("{} of these agents {} live elsewhere: pick \"Fork <id>\" to branch off {}.",
                                          live.size(), live.size() == 1 ? "is" : "are",
                                          live.size() == 1 ? "it" : "one");
  }
  return report;
}

Json resolve_report(std::string_view id, const Registry& registry, const OnlineAgents& online,
                    bool has_presence_record) {
  Json report{{"kind", "resolve"}, {"id", id}};
  if (!is_valid_agent_id(id)) {
    report["error"] = fmt::format("invalid agent id \"{}\": use 1 to {} letters, digits, '.', '_' or '-', "
                                  "beginning with a letter or digit",
                                  printable(id), kMaxAgentIdLength);
    return report;
  }
  const char* state = online.contains(id)                                          ? "live"
                      : (registry.find(id) != nullptr || has_presence_record) ? "offline"
                                                                               : "unknown";
  report["state"] = state;
  return report;
}

}  // namespace velk
