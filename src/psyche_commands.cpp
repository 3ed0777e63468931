// psyche-download, clear-psyche and context-save: the commands that read and
// write saved psyche contexts.

#include <unistd.h>

#include <fmt/format.h>
#include <iostream>
#include <iterator>
#include <system_error>

#include "agent_id.h"
#include "commands.h"
#include "file_io.h"
#include "psyche.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

int refuse_invalid_id(const CommandContext& ctx, std::string_view code, const std::string& id) {
  return refuse(ctx, code, id, kAgentIdRule);
}

}  // namespace

int run_psyche_download(const CommandContext& ctx, const std::string& id) {
  if (!is_valid_agent_id(id)) return refuse_invalid_id(ctx, "INVALID_ID", id);
  const fs::path* home = require_tool_home(ctx);
  if (home == nullptr) return kExitRefused;
  const ReadResult context = read_file(psyche_context_file(*home, id));
  if (context.missing()) {
    return refuse(ctx, "NO-CONTEXT", id, fmt::format("no saved context for {}; save one with `velk live context-save {} <summary>`", id, id));
  }
  if (!context.ok()) return refuse(ctx, "READ_FAILED", id, context.error);
  ctx.out.write(context.bytes.data(), static_cast<std::streamsize>(context.bytes.size()));
  ctx.out.flush();
  if (!ctx.out) return refuse(ctx, "WRITE_FAILED", id, "cannot write the context to standard output");
  return kExitOk;
}

int run_clear_psyche(const CommandContext& ctx, const std::string& id) {
  if (!is_valid_agent_id(id)) return refuse_invalid_id(ctx, "INVALID_ID", id);
  const fs::path* home = require_tool_home(ctx);
  if (home == nullptr) return kExitRefused;
  const fs::path file = psyche_context_file(*home, id);
  std::error_code ec;
  if (fs::is_directory(file, ec)) return refuse(ctx, "CLEAR_FAILED", id, fmt::format("{} is a directory, not a context file; left as it is", file.string()));
  if (!fs::remove(file, ec)) {
    if (ec) return refuse(ctx, "CLEAR_FAILED", id, fmt::format("cannot remove {}: {}", file.string(), ec.message()));
    ctx.err << fmt::format("velk: no saved context for {}; nothing to clear\n", id);
    return kExitOk;
  }
  fs::remove(file.parent_path(), ec);  // only succeeds once the directory is empty, which is what we want
  ctx.err << fmt::format("velk: cleared the saved context of {}\n", id);
  return kExitOk;
}

int run_context_save(const CommandContext& ctx, const std::string& id, const std::string& summary) {
  if (!is_valid_agent_id(id)) return refuse_invalid_id(ctx, "INVALID_ID", id);
  const fs::path* home = require_tool_home(ctx);
  if (home == nullptr) return kExitRefused;
  std::string text = summary;
  if (summary == "-") {
    text.assign(std::istreambuf_iterator<char>(ctx.in), std::istreambuf_iterator<char>());
    if (ctx.in.bad()) return refuse(ctx, "READ_FAILED", "-", "cannot read the summary from standard input");
  }
  const fs::path file = psyche_context_file(*home, id);
  if (std::string error = write_file_atomic(file, text); !error.empty()) return refuse(ctx, "SAVE_FAILED", id, error);
  ctx.err << fmt::format("velk: saved the context of {} ({} bytes)\n", id, text.size());
  return kExitOk;
}

}  // namespace velk
