#include "command_context.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <ostream>
#include <unordered_set>

#include "agent_id.h"
#include "context_history.h"
#include "keyed_hash.h"
#include "terminal_text.h"

namespace velk {

std::optional<std::filesystem::path> user_home_from(const char* user_home) {
  if (user_home == nullptr || *user_home == '\0') return std::nullopt;
  return std::filesystem::path(user_home);
}

std::optional<ToolHome> tool_home_from(const char* kiv_home, const char* user_home) {
  if (kiv_home != nullptr && *kiv_home != '\0') return ToolHome(kiv_home);
  if (const auto dir = user_home_from(user_home)) return ToolHome(*dir / kToolHomeDirName);
  return std::nullopt;
}

std::string_view tool_home_variable_of(const char* kiv_home) {
  return kiv_home != nullptr && *kiv_home != '\0' ? kToolHomeVariable : "HOME";
}

RegistryLocation registry_location(const CommandContext& ctx) { return locate_registry(ctx.cwd, ctx.user_home); }

std::filesystem::path repository_of(const CommandContext& ctx) {
  // A working directory that is gone has no path (getcwd fails), and no
  // registry to name a repository by.
  if (ctx.cwd.empty()) return {};
  return repository_of(registry_location(ctx));
}

std::string repository_words(std::string_view repository) {
  return repository.empty() ? std::string("an unknown repository (the working directory is gone)")
                            : std::string(repository);
}

std::string tool_home_absence(const CommandContext& ctx, const ToolHome& tool_home) {
  const std::filesystem::path& home = tool_home.path();
  struct stat info {};
  const bool found = ::stat(home.c_str(), &info) == 0;
  const int error = found ? 0 : errno;
  if (found && S_ISDIR(info.st_mode)) return {};
  const std::string what = error == ENOENT ? "does not exist"
                           : found         ? "is not a directory"
                                           : fmt::format("cannot be looked at ({})", std::strerror(error));
  const std::string chosen_by = ctx.tool_home_variable == "HOME" ? fmt::format("HOME, as $HOME/{}", kToolHomeDirName)
                                                                   : std::string(kToolHomeVariable);
  return fmt::format("the tool home {} (from {}) {}", home.string(), chosen_by, what);
}

int refuse(const CommandContext& ctx, Refusal refusal, std::string_view subject, std::string_view sentence) {
  ctx.err << refusal_spec(refusal).code << ':' << printable(subject) << '\n';
  if (!sentence.empty()) ctx.err << "velk: " << terminal_text(sentence) << '\n';
  return kExitRefused;
}

const ToolHome* require_tool_home(const CommandContext& ctx) {
  if (ctx.tool_home) return &*ctx.tool_home;
  // The caller sees nullptr and returns kExitRefused itself.
  (void)refuse(ctx, Refusal::no_home, refusal_spec(Refusal::no_home).subject,
               fmt::format("cannot find the tool home: set {}, or HOME to use $HOME/{}", kToolHomeVariable,
                           kToolHomeDirName));
  return nullptr;
}

namespace {

// Refuses `given` when it is not an agent id, with agent_id_problem's
// sentence; true when it was refused.
[[nodiscard]] bool refused_id(const CommandContext& ctx, GivenId given) {
  if (is_valid_agent_id(given.id)) return false;
  // refuse() cannot fail; its kExitRefused is the caller's to return.
  (void)refuse(ctx, given.refusal, given.id, agent_id_problem(given.id));
  return true;
}

}  // namespace

std::vector<std::string> each_once(const std::vector<std::string>& ids) {
  std::vector<std::string> once;
  std::unordered_set<std::string_view, KeyedStringHash> seen;
  for (const std::string& id : ids) {
    if (seen.insert(id).second) once.push_back(id);
  }
  return once;
}

bool refused_any_id(const CommandContext& ctx, const std::vector<std::string>& ids) {
  return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return refused_id(ctx, {id}); });
}

const ToolHome* require_ids_and_home(const CommandContext& ctx, std::initializer_list<GivenId> ids) {
  for (const GivenId& given : ids) {
    if (refused_id(ctx, given)) return nullptr;
  }
  return require_tool_home(ctx);
}

void warn(const CommandContext& ctx, std::string_view text) {
  ctx.err << "velk: warning: " << terminal_text(text) << '\n';
}

int keep_versions_bound(const CommandContext& ctx) {
  const KeepBound bound = keep_bound_from(ctx.keep_versions ? ctx.keep_versions->c_str() : nullptr);
  if (!bound.warning.empty()) warn(ctx, bound.warning);
  return bound.versions;
}

}  // namespace velk
