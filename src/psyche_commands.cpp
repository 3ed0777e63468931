// psyche-download, clear-psyche and context-save: the commands that read and
// write saved psyche contexts.

#include <cerrno>
#include <fmt/format.h>
#include <ostream>

#include "agent_id.h"
#include "commands.h"
#include "descriptor_io.h"
#include "home_lock.h"
#include "outside_input.h"
#include "psyche.h"
#include "standard_streams.h"
#include "stream_copy.h"
#include "temp_file.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

int refuse_invalid_id(const CommandContext& ctx, const std::string& id) {
  return refuse(ctx, Refusal::invalid_id, id, agent_id_problem(id));
}

}  // namespace

int run_psyche_download(const CommandContext& ctx, const std::string& id) {
  if (!is_valid_agent_id(id)) return refuse_invalid_id(ctx, id);
  const fs::path* home = require_tool_home(ctx);
  if (home == nullptr) return kExitRefused;
  const OpenResult context = open_psyche_context(*home, id);
  if (context.missing()) {
    return refuse(ctx, Refusal::no_saved_context, id, fmt::format("no saved context for {}; save one with `velk live context-save {} <summary>`", id, id));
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

void report_context_clear(const CommandContext& ctx, std::string_view id, const ContextClear& cleared) {
  if (!cleared.kept_dir.empty()) warn(ctx, fmt::format("kept {}: it holds files other than the context", cleared.kept_dir));
  if (!cleared.removed) {
    ctx.err << fmt::format("velk: no saved context for {}; nothing to clear\n", id);
  } else {
    ctx.err << fmt::format("velk: cleared the saved context of {}\n", id);
  }
}

int run_clear_psyche(const CommandContext& ctx, const std::string& id) {
  if (!is_valid_agent_id(id)) return refuse_invalid_id(ctx, id);
  const fs::path* home = require_tool_home(ctx);
  if (home == nullptr) return kExitRefused;
  const HomeLock lock(*home);
  if (!lock.error().empty()) return refuse(ctx, Refusal::clear_failed, id, lock.error());
  const ContextClear cleared = clear_psyche_context(*home, id);
  if (!cleared.error.empty()) return refuse(ctx, Refusal::clear_failed, id, cleared.error);
  report_context_clear(ctx, id, cleared);
  return kExitOk;
}

namespace {

// Writes the new context into `temp`: `summary`, or with "-" standard
// input as it streams. Returns the exit code of a refusal, or kExitOk.
int fill_context(const CommandContext& ctx, const std::string& id, const std::string& summary, const fs::path& file,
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

int run_context_save(const CommandContext& ctx, const std::string& id, const std::string& summary) {
  if (!is_valid_agent_id(id)) return refuse_invalid_id(ctx, id);
  const fs::path* home = require_tool_home(ctx);
  if (home == nullptr) return kExitRefused;
  const fs::path file = psyche_context_file(*home, id);
  TempFile temp(file, kPsycheContextMode);
  if (!temp.ok()) return refuse(ctx, Refusal::save_failed, id, temp.error());
  std::uintmax_t size = 0;
  if (const int code = fill_context(ctx, id, summary, file, temp, &size); code != kExitOk) return code;
  // Taken only now, when the context is whole: never while reading stdin.
  const HomeLock lock(*home);
  if (!lock.error().empty()) return refuse(ctx, Refusal::save_failed, id, lock.error());
  if (std::string error = temp.commit_replace(); !error.empty()) return refuse(ctx, Refusal::save_failed, id, error);
  ctx.err << fmt::format("velk: saved the context of {} ({} bytes)\n", id, size);
  return kExitOk;
}

}  // namespace velk
