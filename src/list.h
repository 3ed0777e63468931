#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "presence.h"
#include "registry.h"
#include "time_text.h"

namespace velk {

enum class ListState { live, stale, offline };

// One agent as `list` shows it: a presence record (live or stale) or a
// registry entry (offline). Small, since a registry may list a million agents.
struct ListRow {
  ListState state;
  std::uint32_t entry = 0;                 // offline rows: the index of the entry
  const PresenceRecord* record = nullptr;  // live and stale rows
};

// The rows, and the scan and registry they point into, which must outlive them.
struct ListRows {
  std::vector<ListRow> rows;
  const Registry* registry = nullptr;
};

// Live agents, then with `registry` (for --all) stale records and the
// registry's agents that have no record, each group sorted by id.
ListRows list_rows(const PresenceScan& scan, const Registry* registry);

// Writes the rows as an aligned table with a header; ages relative to `now`.
void write_list_table(std::ostream& out, const ListRows& rows, TimePoint now);

// Writes the rows as one JSON array of {"id","state","pid","since"}.
void write_list_json(std::ostream& out, const ListRows& rows);

}  // namespace velk
