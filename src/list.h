#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "presence.h"
#include "registry.h"
#include "time_text.h"

namespace velk {

// One agent as `list` shows it.
struct ListRow {
  std::string id;
  std::string state;                 // "live", "stale" or "offline"
  std::optional<std::int64_t> pid;   // from the presence record
  std::string since_text;            // started or last active, as written in the file
  std::optional<TimePoint> since;    // the same, when it parses
};

// Online agents, then with `registry` (for --all) stale records and the
// registry's agents that have no record, each group sorted by id.
std::vector<ListRow> list_rows(const PresenceScan& scan, const Registry* registry);

// The rows as an aligned table with a header; ages relative to `now`.
std::string render_list_table(const std::vector<ListRow>& rows, TimePoint now);

// The rows as a JSON array of {"id","state","pid","since"}.
nlohmann::ordered_json list_json(const std::vector<ListRow>& rows);

}  // namespace velk
