// Ways of taking velk's locks, one per LOCK_CASE, for lock_order_test: the
// right order compiles clean under clang's thread-safety analysis; each
// wrong one fails with the diagnostic the test names.
#include <filesystem>

#include "commands.h"
#include "registry_file.h"
#include "tool_home.h"

namespace velk {

const std::filesystem::path kRegistry = "repo/.claude/LIVE_AGENT_IDS.json";
const ToolHome kHome{"home"};

#if LOCK_CASE == 1  // the registry's lock, then the tool home's: the order kept
int right_order() VELK_TOOL_HOME_NOT_HELD {
  RegistryUpdate update(kRegistry);
  const ToolHomeLock lock(kHome);
  return lock.taken() ? 0 : 1;
}
#elif LOCK_CASE == 2  // the tool home's, then a registry's, in one function
int registry_after_tool_home() VELK_TOOL_HOME_NOT_HELD {
  const ToolHomeLock lock(kHome);
  RegistryUpdate update(kRegistry);
  return lock.taken() ? 0 : 1;
}
#elif LOCK_CASE == 3  // the tool home's, then a command that takes a registry's
int command_under_tool_home(const CommandContext& ctx) VELK_TOOL_HOME_NOT_HELD {
  const ToolHomeLock lock(kHome);
  return run_add(ctx, {"a"});
}
#elif LOCK_CASE == 4  // a registry's, in a function that does not say the tool home's is not held
int registry_unmarked() {
  RegistryUpdate update(kRegistry);
  return update.error().empty() ? 0 : 1;
}
#endif

}  // namespace velk
