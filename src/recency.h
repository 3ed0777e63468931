#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "context_record.h"
#include "registry_entries.h"
#include "time_text.h"
#include "tool_home.h"

namespace velk {

// When each listed agent's current context was last saved from this
// repository, in Unix seconds as its record says (never a file's
// modification time); any number a record may hold.
using SavedHere = std::map<std::string, std::int64_t, std::less<>>;

// The time of a save from `repository` of a context of `origin`: its
// record's saved_at when the record describes it and names `repository`.
std::optional<std::int64_t> save_time_here(const ContextOrigin& origin, std::string_view repository);

// The listed agents' latest saves from `repository`, each record read once.
SavedHere saves_here(const ToolHome& home, const RegistryEntries& listed, std::string_view repository);

// How recently an agent was at work here: the later of the registry's
// last_active and its latest save here. A save after `now` counts as now,
// so a skewed clock or a planted record cannot pin an agent first.
std::optional<TimePoint> last_activity(const RegistryEntry& entry, const SavedHere& saved_here, TimePoint now);

}  // namespace velk
