#include "recency.h"

#include <algorithm>
#include <chrono>

#include "listed_agents.h"

namespace velk {

std::optional<std::int64_t> save_time_here(const ContextOrigin& origin, std::string_view repository) {
  if (!origin.saved_at || !saved_from_here(origin, repository)) return std::nullopt;
  return *origin.saved_at;
}

SavedHere saves_here(const ToolHome& home, const RegistryEntries& listed, std::string_view repository) {
  SavedHere saved;
  const ListedAgentsDirectory contexts(home.agents_dir(), listed, listed.size());
  if (!contexts.error().empty()) return saved;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const StandingLook look = contexts.at(i);
    if (look.standing != Standing::directory && look.standing != Standing::link) continue;
    const std::string_view id = listed[i].id;
    if (const auto at = save_time_here(read_context_origin_at(contexts.fd(), contexts.path(), id), repository)) saved.emplace(id, *at);
  }
  return saved;
}

std::optional<TimePoint> last_activity(const RegistryEntry& entry, const SavedHere& saved_here, TimePoint now) {
  const auto found = saved_here.find(entry.id);
  if (found == saved_here.end()) return entry.last_active;
  // Bounded in seconds first, so no number a record holds overflows a TimePoint.
  using std::chrono::seconds;
  const std::int64_t earliest = std::chrono::ceil<seconds>(TimePoint::min().time_since_epoch()).count();
  const std::int64_t latest = std::chrono::floor<seconds>(now.time_since_epoch()).count();
  const TimePoint saved = found->second >= latest ? now : TimePoint(seconds(std::max(found->second, earliest)));
  return entry.last_active ? std::max(*entry.last_active, saved) : saved;
}

}  // namespace velk
