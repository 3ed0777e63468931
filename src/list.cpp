/*
 * Turns a presence scan and an optional registry into one ordered list of rows, then prints that
 * list as an aligned table or a JSON array. A row copies nothing: it holds a pointer to a presence
 * record or the index of a registry entry, so scan and registry have to stay alive and unchanged
 * until the printing is done. Both printers read rows through the same small helpers, which hide
 * which of the two a row came from. The path test that marks agents as "here" compares text only
 * and touches no disk.
 */
#include "list.h"

#include "table.h"
#include "terminal_text.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velk {

ListRows list_rows(const PresenceScan& scan, const Registry* registry, std::optional<std::filesystem::path> repository,
                   SavedHere saved_here, TimePoint now) {
  ListRows list{{}, registry, std::move(repository), std::move(saved_here), now};
  std::vector<ListRow>& rows = list.rows;
  // The scan is walked once for live and once for stale records, which groups the rows by state
  // while each group keeps the scan's own order.
  for (const PresenceRecord& record : scan.records) {
    if (record.state == PresenceState::live) rows.push_back({ListState::live, 0, &record});
  }
  // Stale records come from the scan, yet they too are left out without a registry: a plain
  // listing shows live agents alone.
  if (registry == nullptr) return list;
  // An upper bound: a record or an entry gives at most one row.
  rows.reserve(scan.records.size() + registry->entries.size());
  for (const PresenceRecord& record : scan.records) {
    if (record.state == PresenceState::stale) rows.push_back({ListState::stale, 0, &record});
  }
  // Sorting starts here because the comparison reads `entry`, which is 0 in every row made from a
  // record.
  const std::size_t first_offline = rows.size();
  for (std::uint32_t i = 0; i < registry->entries.size(); ++i) {
    // A record in any state hides the entry with its id, so an agent is not listed both as stale
    // and as offline.
    if (find_record(scan, registry->entries.id(i)) == nullptr) rows.push_back({ListState::offline, i, nullptr});
  }
  // The scan is sorted already; the registry is in file order.
  const RegistryEntries& entries = registry->entries;
  std::sort(rows.begin() + static_cast<std::ptrdiff_t>(first_offline), rows.end(),
            [&](const ListRow& a, const ListRow& b) { return entries.id(a.entry) < entries.id(b.entry); });
  return list;
}

bool runs_in(std::string_view cwd, const std::filesystem::path& repository) {
  // Normalizing first lets ".." count: "/home/u/repo/../other" becomes "/home/u/other" and falls
  // outside "/home/u/repo".
  const std::filesystem::path at = std::filesystem::path(cwd).lexically_normal();
  const std::filesystem::path root = repository.lexically_normal();
  if (!at.is_absolute() || !root.is_absolute()) return false;
  // Whole components are compared, not characters: "/home/u/repo-other" parts from "/home/u/repo"
  // at the fourth, "repo-other" against "repo", though the text begins the same. A cwd that ends
  // first, such as "/home/u", lies above the root.
  auto in = at.begin();
  for (auto part = root.begin(); part != root.end(); ++part, ++in) {
    if (part->empty()) continue;  // the empty last part of a root ending in '/'
    if (in == at.end() || *in != *part) return false;
  }
  return true;
}

namespace {

// Indexed by the value of ListState, so the names must keep the order of its enumerators: live 0,
// stale 1, offline 2.
constexpr std::array<std::string_view, 3> kStateNames = {"live", "stale", "offline"};

std::string_view state_name(const ListRow& row) { return kStateNames[static_cast<std::size_t>(row.state)]; }
std::optional<std::int64_t> pid_of(const ListRow& row) {
  return row.record ? std::optional(row.record->info.pid) : std::nullopt;
}

// What a row shows that may come from the registry.
struct Shown {
  // A view into text owned elsewhere, good only while that text lives.
  std::string_view id;
  std::optional<TimePoint> since;
};

// A record's start time is taken as it stands; an offline row's time is worked out by
// last_activity at the list's own `now`, and may be absent.
Shown shown(const ListRows& list, std::size_t i) {
  const ListRow& row = list.rows[i];
  if (row.record) return {row.record->id, row.record->info.started};
  const RegistryEntry entry = list.registry->entries[row.entry];
  return {entry.id, last_activity(entry, list.saved_here, list.now)};
}

const std::optional<std::string>& cwd_of(const ListRow& row) {
  // Offline rows need something to refer to after the call returns, hence a static empty value.
  static const std::optional<std::string> none;
  return row.record ? row.record->info.cwd : none;
}

// Whether the table has a CWD column: only with --all, and only when a
// record names its cwd, so a listing without any reads as it always did.
bool shows_cwd(const ListRows& list) {
  if (!list.repository) return false;
  return std::any_of(list.rows.begin(), list.rows.end(), [](const ListRow& row) { return cwd_of(row).has_value(); });
}

void fill_cells(const ListRows& list, std::size_t i, TimePoint now, bool with_cwd, std::vector<std::string>& cells) {
  const auto pid = pid_of(list.rows[i]);
  const Shown row = shown(list, i);
  // Each cell is then assigned whatever the row holds, so text left in `cells` from another row
  // cannot show through.
  cells.resize(with_cwd ? 5 : 4);
  cells[0].assign(row.id);
  cells[1].assign(state_name(list.rows[i]));
  if (pid) {
    cells[2] = std::to_string(*pid);
  } else {
    cells[2].assign("-");
  }
  if (row.since) {
    cells[3] = age_text(*row.since, now);
  } else {
    cells[3].assign("-");
  }
  if (with_cwd) {
    const std::optional<std::string>& cwd = cwd_of(list.rows[i]);
    // `with_cwd` is true only when the list has a repository, which makes the dereference valid.
    // The path test gets the raw cwd; only the displayed text goes through terminal_text.
    cells[4] = !cwd ? "-" : terminal_text(*cwd) + (runs_in(*cwd, *list.repository) ? " (here)" : "");
  }
}

}  // namespace

void write_list_table(std::ostream& out, const ListRows& rows, TimePoint now) {
  // Decided once for the whole table, so that the header and every row agree on four or five
  // cells.
  const bool with_cwd = shows_cwd(rows);
  std::vector<Column> columns{{"ID"}, {"STATE"}, {"PID", true}, {"SINCE"}};
  if (with_cwd) columns.push_back({"CWD"});
  write_table_cells(out, columns, rows.rows.size(),
                    [&](std::size_t i, std::vector<std::string>& cells) { fill_cells(rows, i, now, with_cwd, cells); });
}

void write_list_json(std::ostream& out, const ListRows& rows) {
  using Json = nlohmann::ordered_json;
  // The brackets and commas are written by hand so that only one row's object is in memory at a
  // time; no rows give "[]".
  out << '[';
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    const auto pid = pid_of(rows.rows[i]);
    const Shown row = shown(rows, i);
    Json object{{"id", row.id},
                {"state", state_name(rows.rows[i])},
                {"pid", pid ? Json(*pid) : Json()},
                {"since", row.since ? Json(format_timestamp(*row.since)) : Json()}};
    // An unknown cwd leaves its key out, unlike pid and since, which are written as null.
    if (const std::optional<std::string>& cwd = cwd_of(rows.rows[i])) {
      object["cwd"] = *cwd;
      if (rows.repository) object["here"] = runs_in(*cwd, *rows.repository);
    }
    // With `replace`, invalid UTF-8 in an id or a cwd becomes U+FFFD; the default handler would
    // throw halfway through the array.
    out << (i == 0 ? "" : ",") << object.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  out << "]\n";
}

}  // namespace velk
