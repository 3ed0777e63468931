// list and list-psyches: what runs, and what has a saved context.

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

#include "commands.h"
#include "list.h"
#include "presence.h"
#include "psyche.h"
#include "recency.h"
#include "registry_file.h"
#include "registry_notices.h"
#include "size_text.h"
#include "table.h"
#include "terminal_text.h"
#include "tool_home.h"

namespace velk {

namespace {

void print_json(const CommandContext& ctx, const nlohmann::ordered_json& value) {
  ctx.out << value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

// What a scan of `dir` found wrong, told: a directory that cannot be read
// is refused, as a listing of it would be a lie, not an empty list; each
// entry skipped is warned of. The refusal's status, or nullopt when the
// listing goes on.
std::optional<int> refuse_or_warn(const CommandContext& ctx, const std::filesystem::path& dir,
                                  const std::string& error, const std::vector<std::string>& problems) {
  if (!error.empty()) return refuse(ctx, Refusal::read_failed_directory, dir.string(), error);
  for (const std::string& problem : problems) warn(ctx, problem);
  return std::nullopt;
}

}  // namespace

int run_list(const CommandContext& ctx, bool all, bool json) {
  const ToolHome* tool_home = require_tool_home(ctx);
  if (tool_home == nullptr) return kExitRefused;
  const PresenceScan scan = scan_presence(*tool_home);
  if (const auto refused = refuse_or_warn(ctx, tool_home->presence_root(), scan.error, scan.problems)) return *refused;

  std::optional<RegistryRead> registry;
  std::optional<std::filesystem::path> repository;
  SavedHere saved_here;
  if (all) {
    const RegistryLocation where = registry_location(ctx);
    note_unused_parent_registry(ctx, where);
    const std::filesystem::path& file = where.file;
    registry = load_registry(file);
    warn_registry_problems(ctx, file, *registry);
    // Outside a repository, "here" is the working directory and below it.
    repository = where.repository_root.value_or(ctx.cwd);
    saved_here = saves_here(*tool_home, registry->registry.entries, repository_of(ctx).string());
  }
  const ListRows rows = list_rows(scan, registry ? &registry->registry : nullptr, repository, std::move(saved_here), ctx.now);
  if (json) {
    write_list_json(ctx.out, rows);
  } else if (rows.rows.empty()) {
    ctx.err << (all ? "No live agents known here.\n" : "No online live agents. Pass --all to include offline.\n");
  } else {
    write_list_table(ctx.out, rows, ctx.now);
  }
  return kExitOk;
}

namespace {

// Where a context came from, as list-psyches shows it: the repository, or
// "unknown" when its record does not tell, or "-" with no record at all.
std::string repository_column(const ContextOrigin& origin) {
  switch (origin.kind) {
    case ContextOrigin::Kind::known: return origin.repository;
    case ContextOrigin::Kind::unknown: return "unknown";
    case ContextOrigin::Kind::unrecorded: break;
  }
  return "-";
}

nlohmann::ordered_json repository_json(const ContextOrigin& origin) {
  if (origin.kind == ContextOrigin::Kind::unrecorded) return nullptr;
  return repository_column(origin);
}

}  // namespace

int run_list_psyches(const CommandContext& ctx, bool json, bool bytes) {
  const ToolHome* tool_home = require_tool_home(ctx);
  if (tool_home == nullptr) return kExitRefused;
  const PsycheScan scan = scan_psyches(*tool_home);
  if (const auto refused = refuse_or_warn(ctx, tool_home->agents_dir(), scan.error, scan.problems)) return *refused;
  const std::vector<PsycheEntry>& entries = scan.entries;
  if (json) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const PsycheEntry& entry : entries) {
      array.push_back({{"id", entry.id},
                       {"size", entry.size},
                       {"changed", format_timestamp(entry.changed)},
                       {"kept", entry.kept},
                       {"saved_from", repository_json(entry.origin)}});
    }
    print_json(ctx, array);
  } else if (entries.empty()) {
    ctx.err << "No psyche agents.\n";
  } else {
    write_table(ctx.out, {{"ID"}, {"SIZE", true}, {"CHANGED"}, {"KEPT", true}, {"REPOSITORY"}}, entries.size(),
                [&](std::size_t i) {
                  const PsycheEntry& entry = entries[i];
                  return std::vector<std::string>{entry.id, bytes ? std::to_string(entry.size) : size_text(entry.size),
                                                  age_text(entry.changed, ctx.now), std::to_string(entry.kept),
                                                  terminal_text(repository_column(entry.origin))};
                });
  }
  return kExitOk;
}

}  // namespace velk
