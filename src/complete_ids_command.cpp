// __complete-ids: the agent ids a shell completion offers.

#include <algorithm>
#include <cstdint>
#include <ostream>

#include "command_table.h"
#include "commands.h"
#include "psyche.h"
#include "registry_file.h"

namespace velk {

namespace {

// The registry's ids by index, sorted by id: four bytes an agent, as a
// registry may list millions. Each is an id a command would take, so no
// control byte reaches the shell: the reader skips an entry whose id is
// not one, as the scan of saved contexts skips such a directory.
std::vector<std::uint32_t> sorted_ids(const RegistryEntries& entries) {
  std::vector<std::uint32_t> indices(entries.size());
  for (std::uint32_t i = 0; i < entries.size(); ++i) indices[i] = i;
  std::sort(indices.begin(), indices.end(), [&](std::uint32_t a, std::uint32_t b) { return entries[a].id < entries[b].id; });
  return indices;
}

}  // namespace

int run_complete_ids(const CommandContext& ctx, std::string_view set) {
  const bool want_saved = set != kListedIdsWord;
  const bool want_listed = set != kSavedIdsWord;
  std::vector<std::string> saved;  // sorted by the scan
  if (ctx.tool_home && want_saved) {
    for (const PsycheEntry& entry : scan_psyches(*ctx.tool_home).entries) saved.push_back(entry.id);
  }
  const RegistryRead read = want_listed ? load_registry(registry_location(ctx).file) : RegistryRead{};
  const RegistryEntries& listed = read.registry.entries;  // each id once
  const std::vector<std::uint32_t> order = sorted_ids(listed);
  // Both lists merged, each id once.
  auto next_saved = saved.begin();
  auto next_listed = order.begin();
  while (next_saved != saved.end() || next_listed != order.end()) {
    const bool take_saved = next_listed == order.end() || (next_saved != saved.end() && *next_saved <= listed[*next_listed].id);
    const std::string_view id = take_saved ? std::string_view(*next_saved++) : listed[*next_listed++].id;
    ctx.out << id << '\n';
    if (next_listed != order.end() && listed[*next_listed].id == id) ++next_listed;
  }
  return kExitOk;
}

}  // namespace velk
