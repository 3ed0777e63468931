#include "list.h"

#include "table.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velk {

std::vector<ListRow> list_rows(const PresenceScan& scan, const Registry* registry) {
  std::vector<ListRow> rows;
  for (const PresenceRecord& record : scan.records) {
    if (record.state == PresenceState::online) rows.push_back({ListState::live, &record, nullptr});
  }
  if (registry == nullptr) return rows;
  rows.reserve(scan.records.size() + registry->entries.size());
  for (const PresenceRecord& record : scan.records) {
    if (record.state == PresenceState::stale) rows.push_back({ListState::stale, &record, nullptr});
  }
  const std::size_t first_offline = rows.size();
  for (const RegistryEntry& entry : registry->entries) {
    if (find_record(scan, entry.id) == nullptr) rows.push_back({ListState::offline, nullptr, &entry});
  }
  // The scan is sorted already; the registry is in file order.
  std::sort(rows.begin() + static_cast<std::ptrdiff_t>(first_offline), rows.end(),
            [](const ListRow& a, const ListRow& b) { return a.entry->id < b.entry->id; });
  return rows;
}

namespace {

constexpr std::array<std::string_view, 3> kStateNames = {"live", "stale", "offline"};

std::string_view id_of(const ListRow& row) { return row.record ? row.record->id : row.entry->id; }
std::string_view state_name(const ListRow& row) { return kStateNames[static_cast<std::size_t>(row.state)]; }
std::optional<std::int64_t> pid_of(const ListRow& row) {
  return row.record ? std::optional(row.record->info.pid) : std::nullopt;
}
std::optional<TimePoint> since_of(const ListRow& row) {
  return row.record ? row.record->info.started : row.entry->last_active;
}

std::vector<std::string> cells(const ListRow& row, TimePoint now) {
  const auto pid = pid_of(row);
  const auto since = since_of(row);
  return {std::string(id_of(row)), std::string(state_name(row)), pid ? std::to_string(*pid) : "-",
          since ? age_text(*since, now) : "-"};
}

}  // namespace

void write_list_table(std::ostream& out, const std::vector<ListRow>& rows, TimePoint now) {
  write_table(out, {{"ID"}, {"STATE"}, {"PID", true}, {"SINCE"}}, rows.size(), [&](std::size_t i) { return cells(rows[i], now); });
}

void write_list_json(std::ostream& out, const std::vector<ListRow>& rows) {
  using Json = nlohmann::ordered_json;
  out << '[';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto pid = pid_of(rows[i]);
    const auto since = since_of(rows[i]);
    const Json object{{"id", id_of(rows[i])},
                      {"state", state_name(rows[i])},
                      {"pid", pid ? Json(*pid) : Json()},
                      {"since", since ? Json(format_timestamp(*since)) : Json()}};
    out << (i == 0 ? "" : ",") << object.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  out << "]\n";
}

}  // namespace velk
