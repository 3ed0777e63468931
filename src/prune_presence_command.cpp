// prune-presence: removes the presence records of agents whose process is
// gone, which `list --all` would otherwise show as stale in every directory.

#include <fmt/format.h>
#include <ostream>

#include "commands.h"
#include "dry_run_report.h"
#include "presence.h"
#include "presence_prune.h"
#include "standard_streams.h"
#include "terminal_text.h"
#include "tool_home.h"

namespace velk {

int run_prune_presence(const CommandContext& ctx, bool dry_run) {
  const ToolHome* tool_home = require_tool_home(ctx);
  if (tool_home == nullptr) return kExitRefused;
  // A home that is not there shows no records: "none are stale" would be a
  // guess about records it could not see (a mistyped KIV_HOME).
  if (std::string absent = tool_home_absence(ctx, *tool_home); !absent.empty()) {
    return refuse(ctx, Refusal::prune_presence_failed, tool_home->presence_root().string(),
                  absent + ", so no presence record can be looked at; nothing was removed");
  }
  // Each removal is made under the tool-home lock, as velk's other writers
  // in the tool home hold it, so two clearings never take each other's
  // records aside; none is held by now, while what follows waits on its reader.
  const PresencePrune prune = prune_stale_presence(*tool_home, dry_run);
  for (const StalePresence& stale : prune.removed) ctx.out << terminal_text(stale.id) << '\n';
  // Stdout first, so a failing one is the refusal's first line; what was
  // removed is said on stderr all the same, so nothing goes unreported.
  const int status = finish_output(ctx.out, ctx.err, kExitOk);
  for (const std::string& kept : prune.kept) warn(ctx, kept + "; it is kept as it is");
  for (const StalePresence& stale : prune.removed) {
    ctx.err << fmt::format("velk: {} the presence record of {}: no process has pid {}\n",
                           dry_run ? "would remove" : "removed", stale.id, stale.pid);
  }
  if (dry_run && !prune.removed.empty()) {
    ctx.err << fmt::format("velk: dry run: would remove {} stale presence record{}; nothing was changed\n",
                           prune.removed.size(), prune.removed.size() == 1 ? "" : "s");
  }
  if (dry_run && prune.removed.empty() && prune.error.empty()) {
    ctx.err << "velk: " << no_stale_presence(prune.looked_at) << '\n';
  }
  if (status != kExitOk) return status;
  if (!prune.error.empty()) {
    return refuse(ctx, Refusal::prune_presence_failed, tool_home->presence_root().string(),
                  fmt::format("cannot remove stale presence records: {}{}", prune.error,
                              prune.removed.empty() ? "; nothing was removed" : "; those listed above were removed"));
  }
  return kExitOk;
}

}  // namespace velk
