#include "pick_spec.h"

#include <algorithm>
#include <array>
#include <limits>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent_id.h"

namespace velk {

namespace {

// Offered when the repository knows no agent yet, most useful first.
const std::array<PickOption, 3> kStarters = {{
    {"repo-bug-handler", "Start a new agent that triages and fixes bugs in this repository"},
    {"repo-feature-builder", "Start a new agent that builds features in this repository"},
    {"repo-reviewer", "Start a new agent that reviews changes in this repository"},
}};

PickSpecReport prompt_new() {
  return {.kind = "prompt-new", .options = std::vector<PickOption>(kStarters.begin(), kStarters.end())};
}

PickOption fork_option(const std::string& id, const OnlineAgent& agent, TimePoint now) {
  std::string details = fmt::format("pid {}", agent.pid);
  if (agent.started) {
    details += ", up " + duration_text(std::max(seconds_between(*agent.started, now), std::chrono::seconds::zero()));
  }
  return {"Fork " + id, fmt::format("live ({})", details)};
}

std::string offline_description(const RegistryEntry& entry, TimePoint now) {
  if (!entry.last_active) return "last activity unknown";
  return age_text(*entry.last_active, now);
}

// Most recently active first; an unknown time last; ties: the registry's
// last_used first, then by id. Sorts compact keys rather than the entries, so
// a million agents sort within the cache's reach.
std::vector<const RegistryEntry*> by_recency(const std::vector<const RegistryEntry*>& entries,
                                             const std::string& last_used) {
  struct Key {
    std::int64_t seconds;  // since the epoch; the lowest value for an unknown time
    std::uint32_t index;
  };
  std::vector<Key> keys;
  keys.reserve(entries.size());
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    const auto& active = entries[i]->last_active;
    const std::int64_t seconds = active ? std::chrono::floor<std::chrono::seconds>(active->time_since_epoch()).count()
                                        : std::numeric_limits<std::int64_t>::min();
    keys.push_back({seconds, i});
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.seconds != b.seconds) return a.seconds > b.seconds;
    const RegistryEntry& x = *entries[a.index];
    const RegistryEntry& y = *entries[b.index];
    if (x.last_active != y.last_active) return x.last_active > y.last_active;  // within the same second
    if ((x.id == last_used) != (y.id == last_used)) return x.id == last_used;
    return x.id < y.id;
  });
  std::vector<const RegistryEntry*> sorted;
  sorted.reserve(keys.size());
  for (const Key& key : keys) sorted.push_back(entries[key.index]);
  return sorted;
}

std::string body_addendum(std::size_t live) {
  return fmt::format("{} of these agents {} live elsewhere: pick \"Fork <id>\" to branch off {}.", live,
                     live == 1 ? "is" : "are", live == 1 ? "it" : "one");
}

}  // namespace

PickSpecReport pick_spec_report(const Registry& registry, const OnlineAgents& online, TimePoint now) {
  if (registry.entries.empty()) return prompt_new();
  std::vector<const RegistryEntry*> offline, live;
  for (const RegistryEntry& entry : registry.entries) (online.contains(entry.id) ? live : offline).push_back(&entry);

  if (live.empty() && offline.size() == 1) return {.kind = "auto", .id = offline.front()->id};

  std::vector<PickOption> options;
  options.reserve(offline.size() + live.size());
  for (const RegistryEntry* entry : by_recency(offline, registry.last_used)) {
    options.push_back({entry->id, offline_description(*entry, now)});
  }
  for (const RegistryEntry* entry : live) options.push_back(fork_option(entry->id, online.find(entry->id)->second, now));

  if (offline.empty()) return {.kind = "all-live", .options = std::move(options)};
  PickSpecReport report{.kind = "pick", .options = std::move(options)};
  if (!live.empty()) report.body_addendum = body_addendum(live.size());
  return report;
}

PickSpecReport resolve_report(std::string_view id, const Registry& registry, const OnlineAgents& online,
                              bool has_presence_record) {
  PickSpecReport report{.kind = "resolve", .id = std::string(id)};
  if (!is_valid_agent_id(id)) {
    report.error = agent_id_problem(id);
    return report;
  }
  report.state = online.contains(id)                                          ? "live"
                 : (registry.find(id) != nullptr || has_presence_record) ? "offline"
                                                                          : "unknown";
  return report;
}

namespace {

// `text` as a JSON string literal, invalid UTF-8 replaced. Ids and ages are
// plain printable ASCII, written as they are; anything else goes through the
// JSON library's escaping.
std::string json_string(std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
  if (plain) return '"' + std::string(text) + '"';
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void write_report(std::ostream& out, const PickSpecReport& report) {
  // Written member by member: a report of a million options never exists as a JSON tree.
  out << "{\"kind\":" << json_string(report.kind);
  if (report.id) out << ",\"id\":" << json_string(*report.id);
  if (report.options) {
    out << ",\"options\":[";
    for (std::size_t i = 0; i < report.options->size(); ++i) {
      const PickOption& option = (*report.options)[i];
      out << (i == 0 ? "{\"label\":" : ",{\"label\":") << json_string(option.label)
          << ",\"description\":" << json_string(option.description) << '}';
    }
    out << ']';
  }
  if (report.body_addendum) out << ",\"body_addendum\":" << json_string(*report.body_addendum);
  if (report.error) out << ",\"error\":" << json_string(*report.error);
  if (report.state) out << ",\"state\":" << json_string(*report.state);
  out << "}\n";
}

}  // namespace velk
