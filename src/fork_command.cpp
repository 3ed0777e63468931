// fork: a new agent from the saved context of another, recorded in the
// repository's agent registry.

#include <fmt/format.h>

#include "agent_id.h"
#include "commands.h"
#include "file_io.h"
#include "psyche.h"
#include "registry.h"
#include "registry_location.h"

namespace velk {

namespace fs = std::filesystem;

int run_fork(const CommandContext& ctx, const std::string& src, const std::string& new_id) {
  if (!is_valid_agent_id(src)) return refuse(ctx, "INVALID_SRC", src, agent_id_problem(src));
  if (!is_valid_agent_id(new_id)) return refuse(ctx, "INVALID_NEW", new_id, agent_id_problem(new_id));
  const fs::path* home = require_tool_home(ctx);
  if (home == nullptr) return kExitRefused;
  // Looked for before the fork creates a registry here, told after it.
  const auto unused_parent_registry = parent_registry(ctx.cwd);

  const ReadResult context = read_file(psyche_context_file(*home, src));
  if (context.missing()) return refuse(ctx, "NO_CONTEXT", src, fmt::format("{} has no saved context to fork from", src));
  if (!context.ok()) return refuse(ctx, "READ_FAILED", src, context.error);

  bool exists = false;
  const std::string error = write_file_exclusive(psyche_context_file(*home, new_id), context.bytes, &exists);
  if (exists) return refuse(ctx, "EXISTS", new_id, fmt::format("{} already has a saved context; choose another id", new_id));
  if (!error.empty()) return refuse(ctx, "FORK_FAILED", new_id, error);

  const fs::path registry = ctx.cwd / kRegistryRelativePath;
  if (std::string problem = record_agent(registry, new_id, ctx.now); !problem.empty()) {
    warn(ctx, fmt::format("forked {}, but could not record it in the agent registry ({}); the file is left as it was",
                          new_id, problem));
  }
  print_parent_registry_note(ctx, unused_parent_registry);
  ctx.out << new_id << '\n';
  return kExitOk;
}

}  // namespace velk
