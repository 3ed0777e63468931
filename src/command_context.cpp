#include "command_context.h"

#include <ostream>

#include "agent_id.h"
#include "terminal_text.h"

namespace velk {

std::optional<std::filesystem::path> tool_home_from(const char* kiv_home, const char* home) {
  if (kiv_home != nullptr && *kiv_home != '\0') return std::filesystem::path(kiv_home);
  if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".kiv";
  return std::nullopt;
}

std::filesystem::path repository_directory(const CommandContext& ctx) { return ctx.cwd; }

int refuse(const CommandContext& ctx, Refusal refusal, std::string_view subject, std::string_view sentence) {
  ctx.err << refusal_spec(refusal).code << ':' << printable(subject) << '\n';
  if (!sentence.empty()) ctx.err << "velk: " << terminal_text(sentence) << '\n';
  return kExitRefused;
}

const std::filesystem::path* require_tool_home(const CommandContext& ctx) {
  if (ctx.tool_home) return &*ctx.tool_home;
  refuse(ctx, Refusal::no_home, refusal_spec(Refusal::no_home).subject, "cannot find the tool home: set KIV_HOME, or HOME to use $HOME/.kiv");
  return nullptr;
}

void warn(const CommandContext& ctx, std::string_view text) {
  ctx.err << "velk: warning: " << terminal_text(text) << '\n';
}

}  // namespace velk
