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
  return {.kind = "prompt-new", .options = PickOptions(std::vector<PickOption>(kStarters.begin(), kStarters.end()))};
}

PickOption fork_option(std::string_view id, const LiveAgent& agent, TimePoint now) {
  std::string details = fmt::format("pid {}", agent.pid);
  if (agent.started) {
    details += ", up " + duration_text(std::max(seconds_between(*agent.started, now), std::chrono::seconds::zero()));
  }
  return {fmt::format("Fork {}", id), fmt::format("live ({})", details)};
}

PickOption offline_option(const RegistryEntry& entry, const SavedHere& saved_here, TimePoint now) {
  const std::optional<TimePoint> active = last_activity(entry, saved_here, now);
  return {std::string(entry.id), active ? age_text(*active, now) : "last activity unknown"};
}

// An offline agent in the order offered: its whole seconds since the
// clock's earliest time (0 when unknown) above its index in the registry,
// in eight bytes, so a million agents sort within the cache's reach.
constexpr int kIndexBits = RegistryEntries::kIndexBits;

std::uint64_t recency_key(const std::optional<TimePoint>& active, std::uint32_t index) {
  using std::chrono::seconds;
  const auto earliest = std::chrono::floor<seconds>(TimePoint::min()).time_since_epoch().count();
  std::uint64_t since_earliest = 0;  // unknown
  if (active) {
    since_earliest = static_cast<std::uint64_t>(std::chrono::floor<seconds>(active->time_since_epoch()).count() - earliest) + 1;
  }
  return since_earliest << kIndexBits | index;
}

// Most recently active first; an unknown time last; ties: the later within
// the second, then the later in the registry (a save counted as now yields
// to an agent the registry says is active now), the registry's last_used,
// then by id.
void sort_by_recency(std::vector<std::uint64_t>& keys, const Registry& registry, const SavedHere& saved_here,
                     TimePoint now) {
  std::sort(keys.begin(), keys.end(), [&](std::uint64_t a, std::uint64_t b) {
    if ((a >> kIndexBits) != (b >> kIndexBits)) return a > b;
    if ((a >> kIndexBits) == 0) {
      // No time known for either, so none in the registry or saved here
      // either: the order is by last_used and id, decoded alone. All the
      // agents of a registry without times tie here, n log n times.
      const std::string_view x = registry.entries.id(a & RegistryEntries::kIndexMask);
      const std::string_view y = registry.entries.id(b & RegistryEntries::kIndexMask);
      if ((x == registry.last_used) != (y == registry.last_used)) return x == registry.last_used;
      return x < y;
    }
    const RegistryEntry x = registry.entries[a & RegistryEntries::kIndexMask];
    const RegistryEntry y = registry.entries[b & RegistryEntries::kIndexMask];
    const auto x_active = last_activity(x, saved_here, now), y_active = last_activity(y, saved_here, now);
    if (x_active != y_active) return x_active > y_active;
    if (x.last_active != y.last_active) return x.last_active > y.last_active;
    if ((x.id == registry.last_used) != (y.id == registry.last_used)) return x.id == registry.last_used;
    return x.id < y.id;
  });
}

std::string body_addendum(std::size_t live) {
  return fmt::format("{} of these agents {} live elsewhere: pick \"Fork <id>\" to branch off {}.", live,
                     live == 1 ? "is" : "are", live == 1 ? "it" : "one");
}

std::optional<std::string> origin_of(std::string_view id, const ContextOrigins& elsewhere) {
  const auto found = elsewhere.find(id);
  return found == elsewhere.end() ? std::nullopt : std::optional<std::string>(found->second);
}

}  // namespace

PickOptions::PickOptions(const Registry& registry, std::vector<std::uint64_t> offline, std::vector<std::uint32_t> live,
                         const LiveAgents& live_agents, const ContextOrigins& elsewhere, const SavedHere& saved_here,
                         TimePoint now)
    : registry_(&registry), offline_(std::move(offline)), live_(std::move(live)), live_agents_(&live_agents),
      elsewhere_(&elsewhere), saved_here_(&saved_here), now_(now) {}

PickOption PickOptions::operator[](std::size_t index) const {
  if (index < fixed_.size()) return fixed_[index];
  index -= fixed_.size();
  const bool offline = index < offline_.size();
  const RegistryEntry entry = offline ? registry_->entries[offline_[index] & RegistryEntries::kIndexMask]
                                      : registry_->entries[live_[index - offline_.size()]];
  PickOption option = offline ? offline_option(entry, *saved_here_, now_) : fork_option(entry.id, live_agents_->find(entry.id)->second, now_);
  option.context_from = origin_of(entry.id, *elsewhere_);
  return option;
}

PickSpecReport pick_spec_report(const Registry& registry, const LiveAgents& live_agents, TimePoint now,
                                const ContextOrigins& elsewhere, const SavedHere& saved_here) {
  if (registry.entries.empty()) return prompt_new();
  std::vector<std::uint64_t> offline;
  std::vector<std::uint32_t> live;
  for (std::uint32_t i = 0; i < registry.entries.size(); ++i) {
    const RegistryEntry entry = registry.entries[i];
    if (live_agents.contains(entry.id)) {
      live.push_back(i);
    } else {
      offline.push_back(recency_key(last_activity(entry, saved_here, now), i));
    }
  }

  if (live.empty() && offline.size() == 1) {
    const std::string_view id = registry.entries[0].id;
    return {.kind = "auto", .id = std::string(id), .context_from = origin_of(id, elsewhere)};
  }

  sort_by_recency(offline, registry, saved_here, now);
  const std::size_t live_count = live.size();
  const bool all_live = offline.empty();
  PickSpecReport report{.kind = all_live ? "all-live" : "pick",
                        .options = PickOptions(registry, std::move(offline), std::move(live), live_agents, elsewhere,
                                                         saved_here, now)};
  if (!all_live && live_count > 0) report.body_addendum = body_addendum(live_count);
  return report;
}

PickSpecReport pick_spec_report(const Registry& registry, const LiveAgents& live_agents, TimePoint now) {
  static const ContextOrigins kNoneElsewhere;
  static const SavedHere kNoneHere;
  return pick_spec_report(registry, live_agents, now, kNoneElsewhere, kNoneHere);
}

PickSpecReport resolve_report(std::string_view id, const Registry& registry, const LiveAgents& live_agents,
                              bool has_presence_record) {
  PickSpecReport report{.kind = "resolve", .id = std::string(id)};
  if (!is_valid_agent_id(id)) {
    report.error = agent_id_problem(id);
    return report;
  }
  report.state = live_agents.contains(id)                                 ? "live"
                 : (registry.find(id).has_value() || has_presence_record) ? "offline"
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
  if (report.context_from) out << ",\"context_from\":" << json_string(*report.context_from);
  if (report.options) {
    out << ",\"options\":[";
    for (std::size_t i = 0; i < report.options->size(); ++i) {
      const PickOption option = (*report.options)[i];
      out << (i == 0 ? "{\"label\":" : ",{\"label\":") << json_string(option.label)
          << ",\"description\":" << json_string(option.description);
      if (option.context_from) out << ",\"context_from\":" << json_string(*option.context_from);
      out << '}';
    }
    out << ']';
  }
  if (report.body_addendum) out << ",\"body_addendum\":" << json_string(*report.body_addendum);
  if (report.error) out << ",\"error\":" << json_string(*report.error);
  if (report.state) out << ",\"state\":" << json_string(*report.state);
  out << "}\n";
}

}  // namespace velk
