// forget and prune: the ways out of a repository's agent registry. Both
// change the file only through RegistryUpdate::forget, in one update under
// the registry's lock: every named agent goes, or none; killed at any
// instant, the registry is the old one or the new one.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <new>
#include <ostream>
#include <string_view>
#include <unordered_set>

#include "agent_id.h"
#include "commands.h"
#include "file_io.h"
#include "keyed_hash.h"
#include "presence.h"
#include "psyche.h"
#include "registry.h"
#include "registry_file.h"
#include "terminal_text.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

// Whether there is something at `path` (a file, a link, even to nothing).
// Nothing there is no registry, and neither command creates one; anything
// else, even what cannot be looked at, is for RegistryUpdate to judge.
bool registry_present(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

int refuse_not_listed(const CommandContext& ctx, const std::string& id, const fs::path& registry) {
  return refuse(ctx, Refusal::not_listed, id,
                fmt::format("{} is not listed in {}; nothing was changed (`velk live list --all` shows the agents "
                            "it lists)",
                            id, registry.string()));
}

// The ids in the order given, each once; a command line may hold a
// hundred thousand of them (xargs), so not by searching what is kept.
std::vector<std::string> each_once(const std::vector<std::string>& ids) {
  std::vector<std::string> once;
  std::unordered_set<std::string_view, KeyedStringHash> seen;
  for (const std::string& id : ids) {
    if (seen.insert(id).second) once.push_back(id);
  }
  return once;
}

// Clears the saved context of each forgotten agent, as clear-psyche does,
// and says what was forgotten; a context that cannot be removed is a
// refusal, printed before anything else.
int clear_contexts_of(const CommandContext& ctx, const fs::path& home, const std::vector<std::string>& ids) {
  std::vector<ContextClear> cleared;
  for (const std::string& id : ids) {
    cleared.push_back(clear_psyche_context(home, id));
    if (cleared.back().error.empty()) continue;
    return refuse(ctx, Refusal::clear_failed, id,
                  fmt::format("the registry no longer lists {}, but its saved context cannot be cleared: {}",
                              fmt::join(ids, ", "), cleared.back().error));
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ctx.err << fmt::format("velk: forgot {}\n", ids[i]);
    report_context_clear(ctx, ids[i], cleared[i]);
  }
  return kExitOk;
}

}  // namespace

int run_forget(const CommandContext& ctx, const std::vector<std::string>& given, bool clear_contexts) {
  for (const std::string& id : given) {
    if (!is_valid_agent_id(id)) return refuse(ctx, Refusal::invalid_id, id, agent_id_problem(id));
  }
  const fs::path* home = clear_contexts ? require_tool_home(ctx) : nullptr;
  if (clear_contexts && home == nullptr) return kExitRefused;
  const std::vector<std::string> ids = each_once(given);
  const fs::path registry = ctx.cwd / kRegistryRelativePath;
  if (!registry_present(registry)) return refuse_not_listed(ctx, ids.front(), registry);

  RegistryUpdate update(registry);
  std::string not_listed;
  if (std::string error = update.forget(ids, &not_listed); !error.empty()) {
    return refuse(ctx, Refusal::forget_failed, registry.string(),
                  fmt::format("cannot remove {} from the agent registry: {}", fmt::join(ids, ", "), error));
  }
  if (!not_listed.empty()) return refuse_not_listed(ctx, not_listed, registry);
  if (clear_contexts) return clear_contexts_of(ctx, *home, ids);
  for (const std::string& id : ids) ctx.err << fmt::format("velk: forgot {}\n", id);
  return kExitOk;
}

namespace {

// Whether anything stands at `path`; what cannot be looked at is an error,
// never taken for nothing: prune must not forget an agent it cannot see.
bool something_at(const fs::path& path, std::string* error) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return true;
  if (errno != ENOENT) *error = io_error("look for", path, errno);
  return false;
}

// For each listed agent, whether it has neither a saved context nor a
// presence record: a flag an agent, not a list of ids, since a registry may
// list millions; `*error` when one cannot be looked for.
std::vector<bool> agents_left_behind(const Registry& registry, const fs::path& home, std::string* error) {
  std::vector<bool> gone(registry.entries.size(), false);
  std::size_t i = 0;
  for (const RegistryEntry& entry : registry.entries) {
    const bool has_context = something_at(psyche_context_file(home, entry.id), error);
    const bool has_presence = error->empty() && something_at(presence_root(home) / entry.id, error);
    if (!error->empty()) return {};
    gone[i++] = !has_context && !has_presence;
  }
  return gone;
}

// The agents flagged in `gone`, looked up by the registry's own index.
AgentsToForget flagged_agents(const RegistryEntries& entries, const std::vector<bool>& gone) {
  return AgentsToForget{
      entries.size(),
      [&](std::string_view id) {
        const std::optional<std::size_t> index = entries.index_of(id);
        return index && gone[*index] ? index : std::nullopt;
      },
      [&](std::size_t n) { return gone[n] ? entries[n].id : std::string_view(); }};
}

int refuse_prune(const CommandContext& ctx, const fs::path& registry, std::string_view reason) {
  return refuse(ctx, Refusal::prune_failed, registry.string(), fmt::format("cannot prune the agent registry: {}", reason));
}

}  // namespace

int run_prune(const CommandContext& ctx, bool dry_run) {
  const fs::path* home = require_tool_home(ctx);
  if (home == nullptr) return kExitRefused;
  const fs::path registry = ctx.cwd / kRegistryRelativePath;
  if (!registry_present(registry)) return kExitOk;

  // Read under the lock, so what is forgotten is what was looked at.
  RegistryUpdate update(registry);
  if (!update.error().empty()) return refuse_prune(ctx, registry, update.error());
  RegistryRead read;
  try {
    read = update.current();
  } catch (const std::bad_alloc&) {
    return refuse_prune(ctx, registry, fmt::format("{}: not enough memory to read it; it is left as it is", registry.string()));
  }
  if (!read.usable) return refuse_prune(ctx, registry, fmt::format("{}: {}; it is left as it is", registry.string(), read.problems.front()));
  std::string error;
  const std::vector<bool> gone = agents_left_behind(read.registry, *home, &error);
  if (!error.empty()) return refuse_prune(ctx, registry, error + "; the registry is left as it is");
  if (!dry_run && std::find(gone.begin(), gone.end(), true) != gone.end()) {
    std::string not_listed;
    if (std::string failed = update.forget(flagged_agents(read.registry.entries, gone), &not_listed); !failed.empty()) {
      return refuse_prune(ctx, registry, failed);
    }
  }
  for (std::size_t i = 0; i < gone.size(); ++i) {
    if (gone[i]) ctx.out << terminal_text(read.registry.entries[i].id) << '\n';
  }
  return kExitOk;
}

}  // namespace velk
