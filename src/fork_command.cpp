// fork: a new agent from the saved context of another, recorded in the
// repository's agent registry.
//
// All or nothing, whenever the process dies. The steps:
//   1. copy the source context into the new agent's directory, built under
//      a temporary name beside the others (NewAgentDirectory: a killed fork
//      leaves none of it once the next fork has looked);
//   2. take the registry's lock and record the new agent (the new registry
//      is renamed into place whole);
//   3. take the tool-home lock (through the registry's update, so it comes
//      second) and rename the directory into place, last, never over an
//      existing context; a directory that stands there already gets the
//      files, every one of them or none.
// Nothing is said until both locks are let go.
// Killed before 3, no context of <new> exists, so a retry goes through all
// steps again (step 2 then only updates the entry it finds). Killed after
// 3, the registry lists <new> already, so the retry's `EXISTS:<new>` is
// true. A failure at 2 leaves the registry as it was and no context; a
// failure at 3 (a context that appeared meanwhile, a full disk) puts the
// old registry back, under the same lock, before refusing.

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>

#include "context_record.h"
#include "close_ids.h"
#include "commands.h"
#include "descriptor_io.h"
#include "new_agent_directory.h"
#include "outside_input.h"
#include "path_look.h"
#include "psyche.h"
#include "registry.h"
#include "registry_file.h"
#include "registry_notices.h"
#include "stream_copy.h"
#include "temp_file.h"
#include "tool_home.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kNoSizeLimit = std::numeric_limits<std::uintmax_t>::max();

// The context of `id` exists: say which repository saved it, as another
// repository's agent of the same name may hold the id.
[[nodiscard]] int refuse_exists(const CommandContext& ctx, const ToolHome& tool_home, const std::string& id) {
  const ContextOrigin from = read_context_origin(tool_home.agent_dir(id));
  const std::string where =
      from.kind != ContextOrigin::Kind::unrecorded
          ? fmt::format(" (saved from {}); the tool home's contexts are shared by all your repositories, so",
                        origin_words(from))
          : std::string(";");
  return refuse(ctx, Refusal::exists, id, fmt::format("{} already has a saved context{} choose another id", id, where));
}

// Copies the source into a temp file for the new context; on failure prints
// the refusal and returns its exit code in `*refused`.
bool copy_context(const CommandContext& ctx, const std::string& src, const std::string& new_id, Fd source, TempFile& copy,
                  int* refused) {
  const CopyResult copied = copy_stream(source.get(), copy.fd());
  if (copied.ok()) return true;
  if (copied.failed == CopyResult::Failed::read) {
    *refused = refuse(ctx, Refusal::read_failed_source, src, fmt::format("cannot read the context of {}: {}", src, std::strerror(copied.error_number)));
  } else {
    *refused = refuse(ctx, Refusal::fork_failed, new_id, fmt::format("cannot write the new context: {}", std::strerror(copied.error_number)));
  }
  return false;
}

// What steps 2 and 3 came to, said once their locks are let go.
struct LinkOutcome {
  std::string record_error;  // step 2 failed: the registry is as it was
  std::string link_error;    // step 3 failed: the registry was put back (or undo_error says why not)
  std::string undo_error;
  bool exists = false;       // step 3 found a context of the new id
  bool created = false;      // step 2 created the registry
};

// Steps 2 and 3 of the comment above, once the copy is made.
LinkOutcome record_and_link(const CommandContext& ctx, const fs::path& registry_file, const std::string& new_id,
                            const ToolHome& tool_home, NewAgentDirectory& dir) VELK_TOOL_HOME_NOT_HELD {
  LinkOutcome outcome;
  RegistryUpdate registry(registry_file);
  outcome.record_error = registry.record(new_id, ctx.now);
  if (!outcome.record_error.empty()) return outcome;
  outcome.created = registry.created();
  {
    const ToolHomeLock lock(tool_home);
    outcome.link_error = lock.taken() ? dir.commit(kPsycheContextName, &outcome.exists) : lock.taken().error();
  }
  if (outcome.exists || !outcome.link_error.empty()) outcome.undo_error = registry.undo();
  return outcome;
}

// Says what record_and_link came to; kExitOk when the fork is done.
[[nodiscard]] int report_link(const CommandContext& ctx, const std::string& new_id, const ToolHome& tool_home,
                              const LinkOutcome& outcome) {
  if (!outcome.record_error.empty()) {
    return refuse(ctx, Refusal::fork_failed, new_id,
                  fmt::format("cannot record {} in the agent registry: {}", new_id, outcome.record_error));
  }
  if (!outcome.exists && outcome.link_error.empty()) return kExitOk;
  if (!outcome.undo_error.empty()) {
    warn(ctx, fmt::format("the agent registry still lists {}: {}", new_id, outcome.undo_error));
  }
  if (outcome.exists) return refuse_exists(ctx, tool_home, new_id);
  return refuse(ctx, Refusal::fork_failed, new_id, outcome.link_error);
}

}  // namespace

int run_fork(const CommandContext& ctx, const std::string& src, const std::string& new_id) VELK_TOOL_HOME_NOT_HELD {
  const ToolHome* tool_home = require_ids_and_home(ctx, {{src, Refusal::invalid_src}, {new_id, Refusal::invalid_new}});
  if (tool_home == nullptr) return kExitRefused;
  // Looked for before the fork creates a registry, told after it.
  const RegistryLocation where = registry_location(ctx);
  const ToolHome layout(*tool_home);

  OpenResult source = open_regular_file(layout.context_file(src), kNoSizeLimit, Links::follow);
  if (source.missing()) {
    const int code = refuse(ctx, Refusal::no_context_to_fork, src, fmt::format("{} has no saved context to fork from", src));
    suggest_close_ids(ctx, src, saved_agent_names(*tool_home));
    return code;
  }
  if (!source.ok()) return refuse(ctx, Refusal::read_failed_source, src, source.error);

  const fs::path new_context = layout.context_file(new_id);
  const PathLook existing = look_at(new_context);
  if (existing.found()) return refuse_exists(ctx, *tool_home, new_id);
  if (!existing.nothing_there({ENOENT})) return refuse(ctx, Refusal::fork_failed, new_id, io_error("read", new_context, existing.error));
  int status = kExitRefused;
  bool created_registry = false;
  {
    NewAgentDirectory dir(layout.agent_dir(new_id));
    if (!dir.ok()) return refuse(ctx, Refusal::fork_failed, new_id, dir.error());
    TempFile copy(dir.file(kPsycheContextName), kPsycheContextMode);
    if (!copy.ok()) {
      status = refuse(ctx, Refusal::fork_failed, new_id, copy.error());
    } else if (copy_context(ctx, src, new_id, std::move(source.fd), copy, &status)) {
      // The record goes in with the context, so the directory appears whole.
      // The directory is this fork's own, so nothing stands to be replaced.
      Result<ContextDescription> described =
          describe_open_file(copy.fd(), dir.file(kPsycheContextName), repository_of(where).string(), unix_seconds(ctx.now));
      std::string error = described ? copy.commit_replace() : described.error();
      if (error.empty()) {
        error = write_file_atomic(saved_from_file_in(dir.path()), context_record_text({described.value()}));
      }
      if (!error.empty()) {
        status = refuse(ctx, Refusal::fork_failed, new_id, error);
      } else {
        const LinkOutcome linked = record_and_link(ctx, where.file, new_id, layout, dir);
        status = report_link(ctx, new_id, *tool_home, linked);
        created_registry = linked.created;
      }
    }
  }
  if (status != kExitOk) return status;
  note_unused_parent_registry(ctx, where);
  if (created_registry) note_created_registry(ctx, where);
  ctx.out << new_id << '\n';
  return kExitOk;
}

}  // namespace velk
