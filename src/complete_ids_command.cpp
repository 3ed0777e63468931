// __complete-ids: the agent ids a shell completion offers.

#include <algorithm>
#include <ostream>

#include "agent_id.h"
#include "commands.h"
#include "psyche.h"
#include "registry_file.h"

namespace velk {

int run_complete_ids(const CommandContext& ctx) {
  std::vector<std::string> ids;
  if (ctx.tool_home) {
    for (const PsycheEntry& entry : scan_psyches(*ctx.tool_home).entries) ids.push_back(entry.id);
  }
  for (const RegistryEntry& entry : load_registry(ctx.cwd / kRegistryRelativePath).registry.entries) {
    // Only ids a command would take: a shell must not be fed control bytes.
    if (is_valid_agent_id(entry.id)) ids.push_back(entry.id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (const std::string& id : ids) ctx.out << id << '\n';
  return kExitOk;
}

}  // namespace velk
