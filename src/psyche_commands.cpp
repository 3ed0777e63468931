// psyche-download, clear-psyche and context-save: the commands that read and
// write saved psyche contexts.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <fmt/format.h>
#include <ostream>

#include "context_history.h"
#include "context_record.h"
#include "close_ids.h"
#include "commands.h"
#include "descriptor_io.h"
#include "outside_input.h"
#include "path_look.h"
#include "psyche.h"
#include "standard_streams.h"
#include "stream_copy.h"
#include "suggest.h"
#include "temp_file.h"
#include "terminal_text.h"
#include "tool_home.h"

namespace velk {

namespace fs = std::filesystem;

int run_psyche_download(const CommandContext& ctx, const std::string& id, const ContextVersion& version) {
  const ToolHome* tool_home = require_ids_and_home(ctx, {{id}});
  if (tool_home == nullptr) return kExitRefused;
  const OpenResult context = open_psyche_context(*tool_home, id, version);
  if (context.missing()) {
    // Under a tool home that is not there (a mistyped KIV_HOME) the home is
    // what to mend, not the version or the save.
    const std::string absent = tool_home_absence(ctx, *tool_home);
    if (!absent.empty()) {
      const std::string what = version.which == ContextVersion::Which::current
                                   ? fmt::format("no saved context for {}", id)
                                   : fmt::format("no {} of {} is kept", version_words(version), id);
      return refuse(ctx, Refusal::no_saved_context, id, fmt::format("{} ({})", what, absent));
    }
    if (version.which != ContextVersion::Which::current) {
      return refuse(ctx, Refusal::no_saved_context, id,
                    fmt::format("no {} of {} is kept; `velk live list-versions {}` lists them", version_words(version), id, id));
    }
    const int code = refuse(ctx, Refusal::no_saved_context, id,
                            fmt::format("no saved context for {}; save one with `velk live context-save {} <summary>`", id, id));
    suggest_close_ids(ctx, id, saved_agent_names(*tool_home));
    return code;
  }
  if (!context.ok()) return refuse(ctx, Refusal::read_failed_context, id, context.error);
  const CopyResult copied = copy_to_stream(context.fd.get(), ctx.out);
  if (copied.failed == CopyResult::Failed::read) {
    return refuse(ctx, Refusal::read_failed_context, id, io_error("read", tool_home->context_file(id), copied.error_number));
  }
  const int write_error = copied.ok() ? (ctx.out.flush() ? 0 : EIO) : copied.error_number;
  if (write_error != 0) {
    return refuse(ctx, Refusal::write_failed_context, id,
                  "cannot write the context to standard output: " + stream_error_text(write_error));
  }
  return kExitOk;
}

namespace {

// What clear-psyche says on stderr once a context of `id` is cleared. With
// nothing to clear under a tool home that does not exist (a mistyped
// KIV_HOME, say), it names the home, so the user does not take it for
// their context gone.
void report_context_clear(const CommandContext& ctx, const ToolHome& tool_home, std::string_view id,
                          const ContextClear& cleared) {
  if (!cleared.kept_dir.empty()) warn(ctx, fmt::format("kept {}: it holds files other than the context", cleared.kept_dir));
  if (!cleared.removed) {
    const std::string absent = tool_home_absence(ctx, tool_home);
    ctx.err << fmt::format("velk: no saved context for {}; nothing to clear{}\n", id,
                           absent.empty() ? "" : " (" + terminal_text(absent) + ")");
    suggest_close_ids(ctx, id, saved_agent_names(tool_home));
  } else {
    ctx.err << fmt::format("velk: cleared the saved context of {}\n", id);
  }
}

}  // namespace

namespace {

// What clear-psyche found and did under the tool-home lock, said once it
// is let go.
struct ClearOutcome {
  std::string lock_error;
  std::optional<ContextOrigin> elsewhere;  // saved from another repository or of unknown origin, left alone
  ContextClear cleared;
};

ClearOutcome clear_under_lock(const ToolHome& tool_home, const std::string& id, const std::string& repository, bool force) {
  ClearOutcome outcome;
  const ToolHomeLock lock(tool_home);
  if (!lock.taken()) {
    outcome.lock_error = lock.taken().error();
    return outcome;
  }
  if (!force) outcome.elsewhere = saved_elsewhere(tool_home.agent_dir(id), repository);
  if (!outcome.elsewhere) outcome.cleared = clear_psyche_context(tool_home, id);
  return outcome;
}

}  // namespace

int run_clear_psyche(const CommandContext& ctx, const std::string& id, bool force) {
  const ToolHome* tool_home = require_ids_and_home(ctx, {{id}});
  if (tool_home == nullptr) return kExitRefused;
  const std::string repository = repository_of(ctx).string();
  const ClearOutcome outcome = clear_under_lock(*tool_home, id, repository, force);
  if (!outcome.lock_error.empty()) return refuse(ctx, Refusal::clear_failed, id, outcome.lock_error);
  if (outcome.elsewhere) {
    return refuse(ctx, Refusal::other_repository, id,
                  fmt::format("{}; nothing was deleted. `velk live clear-psyche --force {}` deletes it with "
                              "everything kept of it",
                              saved_elsewhere_words(id, *outcome.elsewhere, repository), id));
  }
  if (!outcome.cleared.error.empty()) return refuse(ctx, Refusal::clear_failed, id, outcome.cleared.error);
  report_context_clear(ctx, *tool_home, id, outcome.cleared);
  return kExitOk;
}

namespace {

// Writes the new context into `temp`: `summary`, or with "-" standard
// input as it streams. Returns the exit code of a refusal, or kExitOk.
[[nodiscard]] int fill_context(const CommandContext& ctx, const std::string& id, const std::string& summary, const fs::path& file,
                 TempFile& temp, std::uintmax_t* size) {
  if (summary != "-") {
    *size = summary.size();
    const int error = write_all(temp.fd(), summary);
    return error == 0 ? kExitOk
                      : refuse(ctx, Refusal::save_failed, id, io_error("write", file, error) + "; nothing was changed");
  }
  const CopyResult copied = copy_from_stream(ctx.in, temp.fd(), Flush::write_behind);
  *size = copied.bytes;
  if (copied.failed == CopyResult::Failed::read) {
    return refuse(ctx, Refusal::read_failed_context, id,
                  fmt::format("cannot read standard input: {}; the saved context of {} is left as it was",
                              stream_error_text(copied.error_number), id));
  }
  if (!copied.ok()) {
    return refuse(ctx, Refusal::save_failed, id, io_error("write", file, copied.error_number) + "; nothing was changed");
  }
  return kExitOk;
}

}  // namespace

namespace {

// What a save (or a restore) says on stderr about the context it replaced:
// where it went, and a warning when it was not this repository's.
void report_replaced(const CommandContext& ctx, const std::string& id, const std::string& repository,
                     const ReplacedContext& replaced) {
  if (!replaced.number) return;
  const std::uint64_t number = *replaced.number;
  const ContextOrigin& origin = replaced.origin;
  if (saved_from_here(origin, repository)) {
    ctx.err << fmt::format("velk: the context it replaced joined the history as version {}: "
                           "`velk live psyche-download --previous {}` prints it\n",
                           number, id);
    return;
  }
  const std::string whose =
      origin.kind == ContextOrigin::Kind::known
          ? fmt::format("was saved from {}, not from this repository ({})", origin.repository,
                        repository.empty() ? "unknown: the working directory is gone" : repository)
      : origin.kind == ContextOrigin::Kind::unknown
          ? fmt::format("is of unknown origin ({})", origin.error)
          : std::string("is of unknown origin (it has no record: written by hand, or by velk before records)");
  warn(ctx, fmt::format("the context of {} that this save replaced {}; it is kept as version {}: "
                        "`velk live psyche-download --at {} {}` prints it",
                        id, whose, number, number, id));
}

// After saving the context of the new agent `id`: warns when ids close to it
// have saved contexts, as the save most likely meant one of them.
void warn_close_saved_agents(const CommandContext& ctx, const ToolHome& tool_home, const std::string& id) {
  std::vector<std::string> close = close_ids(id, saved_agent_names(tool_home));
  const auto no_context = [&](const std::string& other) { return !look_at(tool_home.context_file(other)).found(); };
  close.erase(std::remove_if(close.begin(), close.end(), no_context), close.end());
  if (close.empty()) return;
  warn(ctx, fmt::format("{} is a new agent, close to {} with a saved context: {}", id,
                        close.size() == 1 ? "one" : "agents", did_you_mean(close)));
}

int refuse_empty(const CommandContext& ctx, const std::string& id) {
  return refuse(ctx, Refusal::empty_context, id,
                fmt::format("the context to save is empty; nothing was saved. `velk live clear-psyche {}` removes a "
                            "context",
                            id));
}

}  // namespace

int run_context_save(const CommandContext& ctx, const std::string& id, const std::string& summary, bool no_clobber) {
  const ToolHome* tool_home = require_ids_and_home(ctx, {{id}});
  if (tool_home == nullptr) return kExitRefused;
  // An empty argument is most often a variable that was not set.
  if (summary.empty()) return refuse_empty(ctx, id);
  const ToolHome layout(*tool_home);
  const fs::path file = layout.context_file(id);
  const std::string repository = repository_of(ctx).string();
  // An agent new to the tool home may be a slip of one that is there.
  const bool new_agent = !look_at(layout.agent_dir(id)).found();
  TempFile temp(file, kPsycheContextMode);
  if (!temp.ok()) return refuse(ctx, Refusal::save_failed, id, temp.error() + "; nothing was changed");
  std::uintmax_t size = 0;
  if (const int code = fill_context(ctx, id, summary, file, temp, &size); code != kExitOk) return code;
  if (size == 0) return refuse_empty(ctx, id);
  const int keep_versions = keep_versions_bound(ctx);
  const Result<ContextDescription> described = describe_open_file(temp.fd(), file, repository, unix_seconds(ctx.now));
  if (!described) return refuse(ctx, Refusal::save_failed, id, described.error() + "; nothing was changed");
  const Result<SaveDone> saved =
      save_context(layout, id, temp, described.value(), {repository, no_clobber, keep_versions});
  // The lock is let go: what follows may wait on its reader.
  if (!saved) return refuse(ctx, Refusal::save_failed, id, saved.error() + "; nothing was changed");
  if (saved->existed) {
    return refuse(ctx, Refusal::exists_id, id,
                  fmt::format("{} already has a saved context; --no-clobber leaves it as it is", id));
  }
  ctx.err << fmt::format("velk: saved the context of {} ({} bytes)\n", id, size);
  report_replaced(ctx, id, repository, saved->replaced);
  for (const std::string& warning : saved->warnings) warn(ctx, warning);
  if (new_agent) warn_close_saved_agents(ctx, *tool_home, id);
  return kExitOk;
}

}  // namespace velk
