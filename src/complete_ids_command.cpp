// __complete-ids: the agent ids a shell completion offers.

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "command_table.h"
#include "commands.h"
#include "presence.h"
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

// What an id is, for people choosing among them: "listed, saved, live".
std::string what_id_is(bool listed, bool saved, bool live) {
  std::string words;
  for (const auto& [is, word] : {std::pair{listed, "listed"}, std::pair{saved, "saved"}, std::pair{live, "live"}}) {
    if (is) words += (words.empty() ? "" : ", ") + std::string(word);
  }
  return words;
}

}  // namespace

int run_complete_ids(const CommandContext& ctx, std::string_view set, bool described) {
  const bool want_saved = set != kListedIdsWord;
  const bool want_listed = set != kSavedIdsWord;
  // Described, an id offered from one set says whether it is in the other too.
  std::vector<std::string> saved;  // sorted by the scan
  if (ctx.tool_home && (want_saved || described)) {
    for (const PsycheEntry& entry : scan_psyches(*ctx.tool_home).entries) saved.push_back(entry.id);
  }
  const RegistryRead read = want_listed || described ? load_registry(registry_location(ctx).file) : RegistryRead{};
  const RegistryEntries& listed = read.registry.entries;  // each id once
  const std::vector<std::uint32_t> order = sorted_ids(listed);
  PresenceScan presence;
  if (described && ctx.tool_home) presence = scan_presence(*ctx.tool_home);
  // Both lists merged, each id once, offered when in a set wanted.
  auto next_saved = saved.begin();
  auto next_listed = order.begin();
  while (next_saved != saved.end() || next_listed != order.end()) {
    const bool is_saved = next_listed == order.end() || (next_saved != saved.end() && *next_saved <= listed[*next_listed].id);
    const std::string_view id = is_saved ? std::string_view(*next_saved++) : listed[*next_listed++].id;
    bool is_listed = !is_saved;
    if (next_listed != order.end() && listed[*next_listed].id == id) {
      ++next_listed;
      is_listed = true;
    }
    if (!(is_saved && want_saved) && !(is_listed && want_listed)) continue;
    ctx.out << id;
    if (described) {
      const PresenceRecord* record = find_record(presence, id);
      ctx.out << '\t' << what_id_is(is_listed, is_saved, record != nullptr && record->state == PresenceState::live);
    }
    ctx.out << '\n';
  }
  return kExitOk;
}

}  // namespace velk
