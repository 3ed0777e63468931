// add: the way into a repository's agent registry, the counterpart of
// forget. Every id is recorded in one update under the registry's lock,
// through the splice fork records with: all of them or none; killed at any
// instant, the registry is the old one or the new one.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <ostream>

#include "commands.h"
#include "registry_file.h"
#include "registry_notices.h"

namespace velk {

int run_add(const CommandContext& ctx, const std::vector<std::string>& ids) {
  if (refused_any_id(ctx, ids)) return kExitRefused;
  // Looked for before add creates a registry, told after it.
  const RegistryLocation where = registry_location(ctx);
  // The splice takes each once, and as last used the last given that was
  // not listed yet: adding agents already listed leaves last_used alone,
  // so two branches that each add one do not both rewrite it. The message
  // names each once.
  const std::vector<std::string_view> given(ids.begin(), ids.end());
  const std::vector<std::string> once = each_once(ids);
  std::string error;
  bool created = false;
  {
    RegistryUpdate update(where.file);
    error = update.record(given, ctx.now, LastUsed::last_new_one);
    created = update.created();
  }  // released before anything is said: a reader that does not read holds up no writer
  if (!error.empty()) {
    return refuse(ctx, Refusal::add_failed, where.file.string(),
                  fmt::format("cannot list {} in the agent registry: {}", fmt::join(once, ", "), error));
  }
  note_unused_parent_registry(ctx, where);
  ctx.err << fmt::format("velk: recorded {} in {}\n", fmt::join(once, ", "), where.file.string());
  if (created) note_created_registry(ctx, where);
  return kExitOk;
}

}  // namespace velk
