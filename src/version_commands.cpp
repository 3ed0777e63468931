// list-versions, context-restore and drop-version: the history of an
// agent's context, seen and used by number.

#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <ostream>

#include "agent_id.h"
#include "close_ids.h"
#include "commands.h"
#include "context_history.h"
#include "size_text.h"
#include "table.h"
#include "terminal_text.h"
#include "tool_home.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

// The repository a version was saved from, or nullopt when it is not known
// (no record, one that cannot be read, or one describing other bytes).
std::optional<std::string> origin_repository(const ContextOrigin& origin) {
  if (origin.kind != ContextOrigin::Kind::known || origin.repository.empty()) return std::nullopt;
  return origin.repository;
}

// When a version was saved, or nullopt when its record has no time or one
// no clock can show (a record is outside input).
std::optional<TimePoint> saved_time_of(const ContextOrigin& origin) {
  if (!origin.saved_at) return std::nullopt;
  using std::chrono::seconds;
  const auto limit = std::chrono::duration_cast<seconds>(TimePoint::max().time_since_epoch()).count();
  if (*origin.saved_at > limit || *origin.saved_at < -limit) return std::nullopt;
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(seconds(*origin.saved_at)));
}

void print_versions_json(const CommandContext& ctx, const std::vector<ContextVersionInfo>& versions) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const ContextVersionInfo& version : versions) {
    const std::optional<std::string> repository = origin_repository(version.origin);
    const std::optional<TimePoint> saved = saved_time_of(version.origin);
    array.push_back({{"number", version.number},
                     {"repository", repository ? nlohmann::ordered_json(*repository) : nullptr},
                     {"saved_at", saved ? nlohmann::ordered_json(format_timestamp(*saved)) : nullptr},
                     {"size", version.size}});
  }
  ctx.out << array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

// The newest version is the one psyche-download --previous prints: it says so.
void print_versions_table(const CommandContext& ctx, const std::vector<ContextVersionInfo>& versions) {
  write_table(ctx.out, {{"NUMBER"}, {"SAVED"}, {"SIZE", true}, {"REPOSITORY"}}, versions.size(), [&](std::size_t i) {
    const ContextVersionInfo& version = versions[i];
    const std::optional<TimePoint> saved = saved_time_of(version.origin);
    const bool newest = i + 1 == versions.size();
    return std::vector<std::string>{std::to_string(version.number) + (newest ? " (previous)" : ""),
                                    saved ? age_text(*saved, ctx.now) : "-", size_text(version.size),
                                    terminal_text(origin_repository(version.origin).value_or("unknown"))};
  });
}

// "<id> has no version <n>", the refusal every command taking <n> prints;
// under a tool home that is not there (a mistyped KIV_HOME) it names the
// home, as listing the versions would show nothing either.
int refuse_no_such_version(const CommandContext& ctx, const ToolHome& tool_home, const std::string& id,
                           std::uint64_t number) {
  const std::string absent = tool_home_absence(ctx, tool_home);
  return refuse(ctx, Refusal::no_saved_context, id,
                absent.empty() ? fmt::format("{} has no version {}; `velk live list-versions {}` lists them", id, number, id)
                               : fmt::format("{} has no version {} ({})", id, number, absent));
}

// Nothing in the history: said on stderr (the table would have no rows, the
// JSON is an empty array), naming a tool home that is not there.
void say_no_versions(const CommandContext& ctx, const ToolHome& tool_home, const std::string& id, bool json) {
  const std::string absent = tool_home_absence(ctx, tool_home);
  if (json) {
    if (!absent.empty()) warn(ctx, absent);
    return;
  }
  ctx.err << fmt::format("No versions of {} are kept{}.\n", id, absent.empty() ? "" : " (" + terminal_text(absent) + ")");
  suggest_close_ids(ctx, id, saved_agent_names(tool_home));
}

// Why a version is not dropped without --force: whose it is.
std::string not_ours_words(const std::string& id, std::uint64_t number, const ContextOrigin& origin,
                           const std::string& repository) {
  if (const std::optional<std::string> there = origin_repository(origin)) {
    return fmt::format("version {} of {} was saved from {}, not from this repository ({})", number, id, *there, repository);
  }
  return fmt::format("the origin of version {} of {} is not known ({})", number, id, origin_words(origin));
}

}  // namespace

int run_list_versions(const CommandContext& ctx, const std::string& id, bool json) {
  const ToolHome* tool_home = require_ids_and_home(ctx, {{id}});
  if (tool_home == nullptr) return kExitRefused;
  const HistoryListing history = list_history(*tool_home, id);
  if (!history.error.empty()) return refuse(ctx, Refusal::read_failed_context, id, history.error);
  for (const std::string& warning : history.warnings) warn(ctx, warning);
  if (history.versions.empty()) say_no_versions(ctx, *tool_home, id, json);
  if (json) {
    print_versions_json(ctx, history.versions);
  } else if (!history.versions.empty()) {
    print_versions_table(ctx, history.versions);
  }
  return kExitOk;
}

int run_context_restore(const CommandContext& ctx, const std::string& id, std::uint64_t number) {
  const ToolHome* tool_home = require_ids_and_home(ctx, {{id}});
  if (tool_home == nullptr) return kExitRefused;
  const Result<RestoreDone> restored =
      restore_version(*tool_home, id, number, repository_of(ctx).string(), keep_versions_bound(ctx));
  if (!restored && restored.error_number() == ENOENT) return refuse_no_such_version(ctx, *tool_home, id, number);
  if (!restored) {
    return refuse(ctx, Refusal::save_failed, id,
                  fmt::format("cannot make version {} current: {}; nothing was changed", number, restored.error()));
  }
  for (const std::string& warning : restored->warnings) warn(ctx, warning);
  const ReplacedContext& replaced = restored->replaced;
  if (replaced.number) {
    ctx.err << fmt::format("velk: version {} is the context of {} again; the context it replaced is version {}: "
                           "`velk live context-restore {} {}` puts it back\n",
                           number, id, *replaced.number, id, *replaced.number);
  } else {
    ctx.err << fmt::format("velk: version {} is the context of {} again; {} had no current context to replace\n", number,
                           id, id);
  }
  return kExitOk;
}

int run_drop_version(const CommandContext& ctx, const std::string& id, std::uint64_t number, bool force) {
  const ToolHome* tool_home = require_ids_and_home(ctx, {{id}});
  if (tool_home == nullptr) return kExitRefused;
  const std::string repository = repository_of(ctx).string();
  const Result<DropDone> dropped = drop_version(*tool_home, id, number, repository, force);
  if (!dropped && dropped.error_number() == ENOENT) return refuse_no_such_version(ctx, *tool_home, id, number);
  if (!dropped) return refuse(ctx, Refusal::clear_failed, id, fmt::format("cannot drop version {}: {}", number, dropped.error()));
  if (!dropped->dropped) {
    return refuse(ctx, Refusal::other_repository, id,
                  fmt::format("{}; nothing was deleted. `velk live drop-version --force {} {}` drops it",
                              not_ours_words(id, number, dropped->origin, repository), id, number));
  }
  ctx.err << fmt::format("velk: dropped version {} of {}\n", number, id);
  return kExitOk;
}

int run_complete_versions(const CommandContext& ctx, const std::string& id, bool described) {
  // A word that is no id yet (still being typed, a typo) has nothing to offer.
  if (!ctx.tool_home || !is_valid_agent_id(id)) return kExitOk;
  for (const ContextVersionInfo& version : list_history(*ctx.tool_home, id).versions) {
    ctx.out << version.number;
    if (described) {
      const std::optional<TimePoint> saved = saved_time_of(version.origin);
      ctx.out << '\t' << terminal_text(origin_repository(version.origin).value_or("unknown"))
              << (saved ? ", " + age_text(*saved, ctx.now) : "");
    }
    ctx.out << '\n';
  }
  return kExitOk;
}

}  // namespace velk
