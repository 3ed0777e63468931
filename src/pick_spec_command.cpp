// pick-spec: reads the registry and the presence records, prints the report.
// It always exits 0: a picker must get a report whatever it finds.

#include <fmt/format.h>
#include <ostream>

#include "commands.h"
#include "registry_file.h"
#include "pick_spec.h"
#include "presence.h"
#include "psyche.h"
#include "registry.h"
#include "registry_notices.h"

namespace velk {

namespace {

LiveAgents live_agents(const PresenceScan& scan) {
  LiveAgents live;
  for (const PresenceRecord& record : scan.records) {
    if (record.state == PresenceState::live) live[record.id] = {record.info.pid, record.info.started};
  }
  return live;
}

// The listed agents' contexts that were saved from another repository than
// this one. Looked up among the tool home's contexts, which are few, not per
// listed agent, which may be millions. Problems are the listing's to report.
ContextOrigins contexts_saved_elsewhere(const CommandContext& ctx) {
  ContextOrigins elsewhere;
  if (!ctx.tool_home) return elsewhere;
  const std::string repository = repository_of(ctx).string();
  for (PsycheEntry& entry : scan_psyches(*ctx.tool_home).entries) {
    if (entry.saved_from && *entry.saved_from != repository) elsewhere.emplace(entry.id, std::move(*entry.saved_from));
  }
  return elsewhere;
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
    scan = scan_presence(*ctx.tool_home);
  } else {
    warn(ctx, "the tool home is unknown (neither KIV_HOME nor HOME is set), so presence was not looked at: "
              "agents that are running show as offline");
  }
  if (!scan.error.empty()) warn(ctx, fmt::format("{}; presence was not looked at", scan.error));
  for (const std::string& problem : scan.problems) warn(ctx, problem);
  const LiveAgents live = live_agents(scan);
  const ContextOrigins elsewhere = resolve ? ContextOrigins() : contexts_saved_elsewhere(ctx);

  write_report(ctx.out, resolve ? resolve_report(*resolve, registry.registry, live, find_record(scan, *resolve) != nullptr)
                                 : pick_spec_report(registry.registry, live, ctx.now, elsewhere));
  return kExitOk;
}

}  // namespace velk
