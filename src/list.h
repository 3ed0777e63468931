#pragma once

#include <optional>
#include <ostream>
#include <vector>

#include "presence.h"
#include "registry.h"
#include "time_text.h"

namespace velk {

enum class ListState { live, stale, offline };

// One agent as `list` shows it: a presence record (live or stale) or a
// registry entry (offline), pointing into the scan or registry it came from,
// which must outlive it. Small, since a registry may list a million agents.
struct ListRow {
  ListState state;
  const PresenceRecord* record = nullptr;  // live and stale rows
  const RegistryEntry* entry = nullptr;    // offline rows
};

// Online agents, then with `registry` (for --all) stale records and the
// registry's agents that have no record, each group sorted by id.
std::vector<ListRow> list_rows(const PresenceScan& scan, const Registry* registry);

// Writes the rows as an aligned table with a header; ages relative to `now`.
void write_list_table(std::ostream& out, const std::vector<ListRow>& rows, TimePoint now);

// Writes the rows as one JSON array of {"id","state","pid","since"}.
void write_list_json(std::ostream& out, const std::vector<ListRow>& rows);

}  // namespace velk
