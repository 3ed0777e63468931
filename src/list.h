#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <ostream>
#include <vector>

#include "presence.h"
#include "recency.h"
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
  // With --all: the repository velk runs in, which agents whose cwd lies in
  // it are marked as running in.
  std::optional<std::filesystem::path> repository;
  // With --all: when offline agents were saved here, which their time
  // counts as pick-spec counts it, at `now`.
  SavedHere saved_here;
  TimePoint now{};
};

// Live agents, then with `registry` (for --all) stale records and the
// registry's agents that have no record, each group sorted by id.
// `repository` (absolute) is where the agents that run here would have
// their working directory.
ListRows list_rows(const PresenceScan& scan, const Registry* registry,
                   std::optional<std::filesystem::path> repository = std::nullopt, SavedHere saved_here = {},
                   TimePoint now = {});

// Whether the working directory `cwd` of an agent lies in `repository` (both
// absolute): by the path alone, whatever is at it now, nothing there read.
bool runs_in(std::string_view cwd, const std::filesystem::path& repository);

// Writes the rows as an aligned table with a header; ages relative to `now`.
// With a repository, and a record among the rows that names its cwd, a CWD
// column shows each, marked "(here)" when it lies in the repository.
void write_list_table(std::ostream& out, const ListRows& rows, TimePoint now);

// Writes the rows as one JSON array of {"id","state","pid","since"}; a row
// whose record names its cwd also has "cwd" and, with a repository, "here".
void write_list_json(std::ostream& out, const ListRows& rows);

}  // namespace velk
