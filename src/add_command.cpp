// add: the way into a repository's agent registry, the counterpart of
// forget. Every id is recorded in one update under the registry's lock,
// through the splice fork records with: all of them or none; killed at any
// instant, the registry is the old one or the new one.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <ostream>
#include <string_view>

#include "commands.h"
#include "registry_file.h"
#include "registry_notices.h"

namespace velk {

namespace {

// Ids named on stderr; more are counted, as prune counts them.
constexpr std::size_t kMostAddedNamed = 20;

// The ids given, each once: the first kMostAddedNamed in the order given,
// then how many more. A command line may hold a hundred thousand ids, so
// they are counted in sorted views, sixteen bytes an id, never copied.
std::string ids_named(const std::vector<std::string>& ids) {
  std::vector<std::string_view> sorted(ids.begin(), ids.end());
  std::sort(sorted.begin(), sorted.end());
  const auto distinct = static_cast<std::size_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
  sorted = {};
  std::vector<std::string_view> first;
  for (const std::string& id : ids) {
    if (first.size() == kMostAddedNamed) break;
    if (std::find(first.begin(), first.end(), id) == first.end()) first.push_back(id);
  }
  std::string named = fmt::format("{}", fmt::join(first, ", "));
  if (distinct > first.size()) named += fmt::format(" and {} more", distinct - first.size());
  return named;
}

}  // namespace

int run_add(const CommandContext& ctx, const std::vector<std::string>& ids) VELK_TOOL_HOME_NOT_HELD {
  if (refused_any_id(ctx, ids)) return kExitRefused;
  // Looked for before add creates a registry, told after it.
  const RegistryLocation where = registry_location(ctx);
  // The splice takes each once, and as last used the last given that was
  // not listed yet: adding agents already listed leaves last_used alone,
  // so two branches that each add one do not both rewrite it. The message
  // names each once.
  const std::string named = ids_named(ids);
  std::string error;
  bool created = false;
  {
    const std::vector<std::string_view> given(ids.begin(), ids.end());
    RegistryUpdate update(where.file);
    error = update.record(given, ctx.now, LastUsed::last_new_one);
    created = update.created();
  }  // released before anything is said: a reader that does not read holds up no writer
  if (!error.empty()) {
    return refuse(ctx, Refusal::add_failed, where.file.string(),
                  fmt::format("cannot list {} in the agent registry: {}", named, error));
  }
  note_unused_parent_registry(ctx, where);
  ctx.err << fmt::format("velk: recorded {} in {}\n", named, where.file.string());
  if (created) note_created_registry(ctx, where);
  return kExitOk;
}

}  // namespace velk
