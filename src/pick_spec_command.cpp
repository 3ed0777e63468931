// pick-spec: reads the registry and the presence records, prints the report.
// It always exits 0: a picker must get a report whatever it finds.

#include <sys/stat.h>

#include <fmt/format.h>
#include <ostream>

#include "agent_id.h"
#include "commands.h"
#include "context_record.h"
#include "listed_agents.h"
#include "registry_file.h"
#include "pick_spec.h"
#include "presence.h"
#include "psyche.h"
#include "registry.h"
#include "registry_notices.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

LiveAgents live_agents(const PresenceScan& scan) {
  LiveAgents live;
  for (const PresenceRecord& record : scan.records) {
    if (record.state == PresenceState::live) live[record.id] = {record.info.pid, record.info.started};
  }
  return live;
}

// The listed agents' contexts that were saved from another repository than
// this one, each looked up (or the contexts' directory read once, when many
// are listed): never every context of the tool home, which every
// repository of the person shares. Problems are the listing's to report.
// Saves from here are noted in `saved_here`, which recency counts.
ContextOrigins contexts_saved_elsewhere(const CommandContext& ctx, const RegistryEntries& listed, SavedHere& saved_here) {
  ContextOrigins elsewhere;
  if (!ctx.tool_home) return elsewhere;
  const ToolHome& layout = *ctx.tool_home;
  const ListedAgentsDirectory contexts(layout.agents_dir(), listed, listed.size());
  if (!contexts.error().empty()) return elsewhere;
  const std::string repository = repository_of(ctx).string();
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const StandingLook look = contexts.at(i);
    if (look.standing != Standing::directory && look.standing != Standing::link) continue;
    const std::string_view id = listed[i].id;
    const ContextOrigin from = read_context_origin_at(contexts.fd(), contexts.path(), id);
    if (const auto at = save_time_here(from, repository)) saved_here.emplace(id, *at);
    // A context nobody can attribute counts as another repository's.
    if (from.kind == ContextOrigin::Kind::unrecorded || saved_from_here(from, repository)) continue;
    // Only a context there counts, as list-psyches shows it.
    struct stat info {};
    const fs::path file = layout.context_file(id);
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    elsewhere.emplace(id, from.kind == ContextOrigin::Kind::known ? from.repository : std::string("unknown"));
  }
  return elsewhere;
}

// The presence records pick-spec needs: of the agent asked about with
// --resolve (none for what is not an agent id), else of the listed agents.
PresenceScan presence_needed(const ToolHome& tool_home, const RegistryEntries& listed,
                             const std::optional<std::string>& resolve) {
  if (!resolve) return scan_listed_presence(tool_home, listed);
  RegistryEntries asked;
  if (is_valid_agent_id(*resolve)) asked.add({*resolve, std::nullopt});
  return scan_listed_presence(tool_home, asked);
}

}  // namespace

int run_pick_spec(const CommandContext& ctx, const std::optional<std::string>& resolve) {
  const RegistryLocation where = registry_location(ctx);
  note_unused_parent_registry(ctx, where);
  const std::filesystem::path& file = where.file;
  const RegistryRead registry = load_registry(file);
  warn_registry_problems(ctx, file, registry);
  PresenceScan scan;
  if (ctx.tool_home) {
    scan = presence_needed(*ctx.tool_home, registry.registry.entries, resolve);
  } else {
    warn(ctx, "the tool home is unknown (neither KIV_HOME nor HOME is set), so presence was not looked at: "
              "agents that are running show as offline");
  }
  if (!scan.error.empty()) warn(ctx, fmt::format("{}; presence was not looked at", scan.error));
  for (const std::string& problem : scan.problems) warn(ctx, problem);
  const LiveAgents live = live_agents(scan);
  SavedHere saved_here;
  const ContextOrigins elsewhere =
      resolve ? ContextOrigins() : contexts_saved_elsewhere(ctx, registry.registry.entries, saved_here);

  write_report(ctx.out, resolve ? resolve_report(*resolve, registry.registry, live, find_record(scan, *resolve) != nullptr)
                                 : pick_spec_report(registry.registry, live, ctx.now, elsewhere, saved_here));
  return kExitOk;
}

}  // namespace velk
