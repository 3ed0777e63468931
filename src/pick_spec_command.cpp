// pick-spec: reads the registry and the presence records, prints the report.
// It always exits 0: a picker must get a report whatever it finds.

#include <fmt/format.h>
#include <ostream>

#include "commands.h"
#include "registry_file.h"
#include "pick_spec.h"
#include "presence.h"
#include "registry.h"
#include "registry_notices.h"

namespace velk {

namespace {

OnlineAgents online_agents(const PresenceScan& scan) {
  OnlineAgents online;
  for (const PresenceRecord& record : scan.records) {
    if (record.state == PresenceState::online) online[record.id] = {record.info.pid, record.info.started};
  }
  return online;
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
  const OnlineAgents online = online_agents(scan);

  write_report(ctx.out, resolve ? resolve_report(*resolve, registry.registry, online, find_record(scan, *resolve) != nullptr)
                                 : pick_spec_report(registry.registry, online, ctx.now));
  return kExitOk;
}

}  // namespace velk
