#include "list.h"

#include <algorithm>
#include <fmt/format.h>

#include "table.h"

namespace velk {

using Json = nlohmann::ordered_json;

std::vector<ListRow> list_rows(const PresenceScan& scan, const Registry* registry) {
  std::vector<ListRow> online, stale, offline;
  for (const PresenceRecord& record : scan.records) {
    ListRow row{record.id, "live", record.info.pid, record.info.started_text, record.info.started};
    if (record.state == PresenceState::online) {
      online.push_back(std::move(row));
    } else if (registry != nullptr) {
      row.state = "stale";
      stale.push_back(std::move(row));
    }
  }
  if (registry != nullptr) {
    for (const RegistryEntry& entry : registry->entries) {
      if (find_record(scan, entry.id) != nullptr) continue;
      offline.push_back({entry.id, "offline", std::nullopt, entry.last_active_text, entry.last_active});
    }
  }
  const auto by_id = [](const ListRow& a, const ListRow& b) { return a.id < b.id; };
  std::sort(offline.begin(), offline.end(), by_id);  // the scan is sorted already
  online.insert(online.end(), stale.begin(), stale.end());
  online.insert(online.end(), offline.begin(), offline.end());
  return online;
}

std::string render_list_table(const std::vector<ListRow>& rows, TimePoint now) {
  std::vector<std::vector<std::string>> cells{{"ID", "STATE", "PID", "SINCE"}};
  for (const ListRow& row : rows) {
    const std::string pid = row.pid ? std::to_string(*row.pid) : "-";
    const std::string since = row.since ? age_text(*row.since, now) : (row.since_text.empty() ? "-" : "?");
    cells.push_back({row.id, row.state, pid, since});
  }
  return render_table(cells);
}

Json list_json(const std::vector<ListRow>& rows) {
  Json array = Json::array();
  for (const ListRow& row : rows) {
    array.push_back(Json{{"id", row.id},
                         {"state", row.state},
                         {"pid", row.pid ? Json(*row.pid) : Json()},
                         {"since", row.since_text.empty() ? Json() : Json(row.since_text)}});
  }
  return array;
}

}  // namespace velk
