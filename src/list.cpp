#include "list.h"

#include "table.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velk {

ListRows list_rows(const PresenceScan& scan, const Registry* registry) {
  ListRows list{{}, registry};
  std::vector<ListRow>& rows = list.rows;
  for (const PresenceRecord& record : scan.records) {
    if (record.state == PresenceState::live) rows.push_back({ListState::live, 0, &record});
  }
  if (registry == nullptr) return list;
  rows.reserve(scan.records.size() + registry->entries.size());
  for (const PresenceRecord& record : scan.records) {
    if (record.state == PresenceState::stale) rows.push_back({ListState::stale, 0, &record});
  }
  const std::size_t first_offline = rows.size();
  for (std::uint32_t i = 0; i < registry->entries.size(); ++i) {
    if (find_record(scan, registry->entries[i].id) == nullptr) rows.push_back({ListState::offline, i, nullptr});
  }
  // The scan is sorted already; the registry is in file order.
  std::sort(rows.begin() + static_cast<std::ptrdiff_t>(first_offline), rows.end(), [&](const ListRow& a, const ListRow& b) {
    return registry->entries[a.entry].id < registry->entries[b.entry].id;
  });
  return list;
}

namespace {

constexpr std::array<std::string_view, 3> kStateNames = {"live", "stale", "offline"};

std::string_view state_name(const ListRow& row) { return kStateNames[static_cast<std::size_t>(row.state)]; }
std::optional<std::int64_t> pid_of(const ListRow& row) {
  return row.record ? std::optional(row.record->info.pid) : std::nullopt;
}

// What a row shows that may come from the registry.
struct Shown {
  std::string_view id;
  std::optional<TimePoint> since;
};

Shown shown(const ListRows& list, std::size_t i) {
  const ListRow& row = list.rows[i];
  if (row.record) return {row.record->id, row.record->info.started};
  const RegistryEntry entry = list.registry->entries[row.entry];
  return {entry.id, entry.last_active};
}

std::vector<std::string> cells(const ListRows& list, std::size_t i, TimePoint now) {
  const auto pid = pid_of(list.rows[i]);
  const Shown row = shown(list, i);
  return {std::string(row.id), std::string(state_name(list.rows[i])), pid ? std::to_string(*pid) : "-",
          row.since ? age_text(*row.since, now) : "-"};
}

}  // namespace

void write_list_table(std::ostream& out, const ListRows& rows, TimePoint now) {
  write_table(out, {{"ID"}, {"STATE"}, {"PID", true}, {"SINCE"}}, rows.rows.size(), [&](std::size_t i) { return cells(rows, i, now); });
}

void write_list_json(std::ostream& out, const ListRows& rows) {
  using Json = nlohmann::ordered_json;
  out << '[';
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    const auto pid = pid_of(rows.rows[i]);
    const Shown row = shown(rows, i);
    const Json object{{"id", row.id},
                      {"state", state_name(rows.rows[i])},
                      {"pid", pid ? Json(*pid) : Json()},
                      {"since", row.since ? Json(format_timestamp(*row.since)) : Json()}};
    out << (i == 0 ? "" : ",") << object.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  out << "]\n";
}

}  // namespace velk
