// psyche-download, clear-psyche and context-save: the commands that read and
// write saved psyche contexts.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <ostream>

#include "context_versions.h"
#include "close_ids.h"
#include "commands.h"
#include "descriptor_io.h"
#include "home_lock.h"
#include "outside_input.h"
#include "path_look.h"
#include "psyche.h"
#include "standard_streams.h"
#include "stream_copy.h"
#include "suggest.h"
#include "temp_file.h"
#include "terminal_text.h"

namespace velk {

namespace fs = std::filesystem;

int run_psyche_download(const CommandContext& ctx, const std::string& id, const ContextVersion& version) {
  const fs::path* home = require_ids_and_home(ctx, {{id}});
  if (home == nullptr) return kExitRefused;
  const OpenResult context = open_psyche_context(*home, id, version);
  if (context.missing()) {
    if (version.which != ContextVersion::Which::current) {
      return refuse(ctx, Refusal::no_saved_context, id,
                    fmt::format("no {} of {} is kept; `velk live list-psyches` counts what is kept", version_words(version), id));
    }
    const int code = refuse(ctx, Refusal::no_saved_context, id,
                            fmt::format("no saved context for {}; save one with `velk live context-save {} <summary>`", id, id));
    suggest_close_ids(ctx, id, saved_agent_names(*home));
    return code;
  }
  if (!context.ok()) return refuse(ctx, Refusal::read_failed_context, id, context.error);
  const CopyResult copied = copy_to_stream(context.fd.get(), ctx.out);
  if (copied.failed == CopyResult::Failed::read) {
    return refuse(ctx, Refusal::read_failed_context, id, io_error("read", psyche_context_file(*home, id), copied.error_number));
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
void report_context_clear(const CommandContext& ctx, const fs::path& home, std::string_view id,
                          const ContextClear& cleared) {
  if (!cleared.kept_dir.empty()) warn(ctx, fmt::format("kept {}: it holds files other than the context", cleared.kept_dir));
  if (!cleared.removed) {
    const std::string absent = tool_home_absence(ctx, home);
    ctx.err << fmt::format("velk: no saved context for {}; nothing to clear{}\n", id,
                           absent.empty() ? "" : " (" + terminal_text(absent) + ")");
    suggest_close_ids(ctx, id, saved_agent_names(home));
  } else {
    ctx.err << fmt::format("velk: cleared the saved context of {}\n", id);
  }
}

}  // namespace

int run_clear_psyche(const CommandContext& ctx, const std::string& id, bool force) {
  const fs::path* home = require_ids_and_home(ctx, {{id}});
  if (home == nullptr) return kExitRefused;
  const HomeLock lock(*home);
  if (!lock.error().empty()) return refuse(ctx, Refusal::clear_failed, id, lock.error());
  const std::string repository = repository_of(ctx).string();
  if (!force) {
    if (const auto elsewhere = saved_elsewhere(psyche_agent_dir(*home, id), repository)) {
      return refuse(ctx, Refusal::other_repository, id,
                    fmt::format("{}; nothing was deleted. `velk live clear-psyche --force {}` deletes it with "
                                "everything kept of it",
                                saved_elsewhere_words(id, *elsewhere, repository), id));
    }
  }
  const ContextClear cleared = clear_psyche_context(*home, id);
  if (!cleared.error.empty()) return refuse(ctx, Refusal::clear_failed, id, cleared.error);
  report_context_clear(ctx, *home, id, cleared);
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
    return error == 0 ? kExitOk : refuse(ctx, Refusal::save_failed, id, io_error("write", file, error));
  }
  const CopyResult copied = copy_from_stream(ctx.in, temp.fd(), Flush::write_behind);
  *size = copied.bytes;
  if (copied.failed == CopyResult::Failed::read) {
    return refuse(ctx, Refusal::read_failed_context, id,
                  fmt::format("cannot read standard input: {}; the saved context of {} is left as it was",
                              stream_error_text(copied.error_number), id));
  }
  if (!copied.ok()) return refuse(ctx, Refusal::save_failed, id, io_error("write", file, copied.error_number));
  return kExitOk;
}

}  // namespace

namespace {

// What a save says on stderr about the context it replaced.
void report_replaced(const CommandContext& ctx, const std::string& id, const std::string& repository,
                     const ReplacedContext& replaced) {
  if (replaced.kept == ReplacedContext::Kept::previous) {
    ctx.err << fmt::format("velk: kept the context it replaced: `velk live psyche-download --previous {}` prints it\n", id);
  } else if (replaced.kept == ReplacedContext::Kept::aside) {
    warn(ctx, fmt::format("the context of {} that this save replaced was saved from {}, not from this repository "
                          "({}); it is kept: `velk live psyche-download --kept {} {}` prints it",
                          id, replaced.from.value_or("?"), repository, replaced.number, id));
  }
}

}  // namespace

namespace {

// After saving the context of the new agent `id`: warns when ids close to it
// have saved contexts, as the save most likely meant one of them.
void warn_close_saved_agents(const CommandContext& ctx, const fs::path& home, const std::string& id) {
  std::vector<std::string> close = close_ids(id, saved_agent_names(home));
  const auto no_context = [&](const std::string& other) { return !look_at(psyche_context_file(home, other)).found(); };
  close.erase(std::remove_if(close.begin(), close.end(), no_context), close.end());
  if (close.empty()) return;
  warn(ctx, fmt::format("{} is a new agent, close to {} with a saved context: {}", id,
                        close.size() == 1 ? "one" : "agents", did_you_mean(close)));
}

}  // namespace

int run_context_save(const CommandContext& ctx, const std::string& id, const std::string& summary, bool no_clobber) {
  const fs::path* home = require_ids_and_home(ctx, {{id}});
  if (home == nullptr) return kExitRefused;
  const fs::path file = psyche_context_file(*home, id);
  const fs::path agent_dir = file.parent_path();
  const std::string repository = repository_of(ctx).string();
  // An agent new to the tool home may be a slip of one that is there.
  const bool new_agent = !look_at(agent_dir).found();
  TempFile temp(file, kPsycheContextMode);
  if (!temp.ok()) return refuse(ctx, Refusal::save_failed, id, temp.error());
  std::uintmax_t size = 0;
  if (const int code = fill_context(ctx, id, summary, file, temp, &size); code != kExitOk) return code;
  // Taken only now, when the context is whole: never while reading stdin.
  const HomeLock lock(*home);
  if (!lock.error().empty()) return refuse(ctx, Refusal::save_failed, id, lock.error());
  ReplacedContext replaced;  // nothing, with --no-clobber
  if (no_clobber) {
    bool exists = false;
    if (std::string error = temp.commit_exclusive(&exists); !error.empty()) return refuse(ctx, Refusal::save_failed, id, error);
    if (exists) {
      return refuse(ctx, Refusal::exists_id, id,
                    fmt::format("{} already has a saved context; --no-clobber leaves it as it is", id));
    }
  } else {
    if (std::string error = keep_replaced_context(agent_dir, repository, &replaced); !error.empty()) {
      return refuse(ctx, Refusal::save_failed, id,
                    fmt::format("cannot keep the context this save would replace: {}; nothing was changed", error));
    }
    if (std::string error = temp.commit_replace(); !error.empty()) return refuse(ctx, Refusal::save_failed, id, error);
  }
  ctx.err << fmt::format("velk: saved the context of {} ({} bytes)\n", id, size);
  report_replaced(ctx, id, repository, replaced);
  if (new_agent) warn_close_saved_agents(ctx, *home, id);
  if (std::string error = record_saved_from(agent_dir, repository); !error.empty()) {
    // Better no record than the replaced context's, which would name another repository.
    (void)::unlink((agent_dir / kSavedFromName).c_str());
    warn(ctx, fmt::format("the context of {} was saved, but not the repository it was saved from: {}", id, error));
  }
  return kExitOk;
}

}  // namespace velk
