// forget and prune: the ways out of a repository's agent registry. Both
// change the file only through RegistryUpdate::forget, in one update under
// the registry's lock: every named agent goes, or none; killed at any
// instant, the registry is the old one or the new one. What they change in
// the tool home (forget --context's clearing) or judge by it (prune's last
// look) is done under the tool-home lock, taken after the registry's.

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <new>
#include <ostream>
#include <string_view>

#include "close_ids.h"
#include "commands.h"
#include "dry_run_report.h"
#include "context_history.h"
#include "file_io.h"
#include "out_of_memory.h"
#include "path_look.h"
#include "prune_rule.h"
#include "psyche.h"
#include "registry.h"
#include "registry_file.h"
#include "standard_streams.h"
#include "terminal_text.h"
#include "tool_home.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

// Whether there is something at `path` (a file, a link, even to nothing).
// Nothing there (ENOENT) is no registry, and neither command creates one;
// anything else, even what cannot be looked at, is for RegistryUpdate to
// judge and word.
bool registry_present(const fs::path& path) { return !look_at(path).nothing_there({ENOENT}); }

// The listed ids close to `id` follow, as a slip of one is the likely cause.
[[nodiscard]] int refuse_not_listed(const CommandContext& ctx, const std::string& id, const fs::path& registry) {
  const int code = refuse(ctx, Refusal::not_listed, id,
                          fmt::format("{} is not listed in {}; nothing was changed (`velk live list --all` shows the "
                                      "agents it lists)",
                                      id, registry.string()));
  suggest_close_ids(ctx, id, listed_agent_names(ctx));
  return code;
}

// What forget --context tells of one agent: forgotten, and what became of
// its saved context.
std::string forgot_line(std::string_view id, const ContextClear& cleared) {
  if (!cleared.error.empty()) return fmt::format("forgot {}, but its saved context could not be cleared: {}", id, cleared.error);
  if (cleared.removed) return fmt::format("forgot {} and cleared its saved context", id);
  return fmt::format("forgot {}; it had no saved context", id);
}

// What became of one agent's saved context: cleared, or not, and whether
// it was left on purpose, as saved from another repository.
struct AgentClear {
  ContextClear cleared;
  bool elsewhere = false;  // saved from another repository: only clear-psyche --force clears it
};

// Clears the context of `id`, unless it (or a version kept of it) was
// saved from another repository: forgetting an agent here never costs
// another repository its work; clear-psyche --force does that on purpose.
AgentClear clear_own_context(const ToolHome& tool_home, const std::string& id, const std::string& repository) {
  if (const auto elsewhere = saved_elsewhere(tool_home.agent_dir(id), repository)) {
    return {{false,
             fmt::format("{}; left as it is (`velk live clear-psyche --force {}` clears it)",
                         saved_elsewhere_words(id, *elsewhere, repository), id),
             {}},
            true};
  }
  return {clear_psyche_context(tool_home, id)};
}

// The closing sentence once `failed` of the `named` agents' contexts were
// not cleared, `elsewhere` of them left as saved from another repository:
// the command that clears what is left, with --force for those.
std::string clear_advice(std::size_t named, std::size_t failed, std::size_t elsewhere, const std::string& first_failed) {
  const std::string agents = fmt::format("the registry no longer lists the {} agent{} named", named, named == 1 ? "" : "s");
  const std::string id = failed == 1 ? terminal_text(first_failed) : std::string("<id>");
  const char* which = failed == 1 ? "it" : "each of them";
  if (elsewhere == failed) {
    return fmt::format("{}, but {} saved context{} {} saved from another repository and left as {}; "
                       "`velk live clear-psyche --force {}` clears {}",
                       agents, failed, failed == 1 ? "" : "s", failed == 1 ? "was" : "were",
                       failed == 1 ? "it was" : "they were", id, which);
  }
  if (elsewhere == 0) {
    return fmt::format("{}, but {} saved context{} could not be cleared; once the cause is fixed, "
                       "`velk live clear-psyche {}` clears {}",
                       agents, failed, failed == 1 ? "" : "s", id, which);
  }
  const std::size_t others = failed - elsewhere;
  return fmt::format("{}, but {} saved contexts were not cleared: `velk live clear-psyche --force <id>` clears {} "
                     "saved from another repository, and once the cause is fixed, `velk live clear-psyche <id>` {}",
                     agents, failed, elsewhere == 1 ? std::string("the one") : fmt::format("each of the {}", elsewhere),
                     others == 1 ? std::string("the other") : fmt::format("each of the other {}", others));
}

// Once the registry no longer lists `ids`, under its lock, and under the
// tool home's, taken here: tries to clear the saved context of each,
// as clear-psyche does. A context that cannot be cleared does not stop the
// others. Says nothing: the caller reports once both locks are let go.
std::vector<AgentClear> clear_contexts_of(const CommandContext& ctx, const ToolHome& tool_home,
                                          const std::vector<std::string>& ids) VELK_REQUIRES(registry_rank) {
  return during(kClearingContexts, [&] {
    const std::string repository = repository_of(ctx).string();
    std::vector<AgentClear> results;
    results.reserve(ids.size());
    const ToolHomeLock lock(tool_home);
    for (const std::string& id : ids) {
      results.push_back(lock.taken() ? clear_own_context(tool_home, id, repository)
                                     : AgentClear{{false, lock.taken().error(), {}}});
    }
    return results;
  });
}

// Says of every agent what became of it, one line each; the refusal, when
// a context was not cleared, comes first and says how to clear the rest.
[[nodiscard]] int report_cleared(const CommandContext& ctx, const std::vector<std::string>& ids,
                                 const std::vector<AgentClear>& results) {
  std::size_t failed = 0;
  std::size_t elsewhere = 0;
  const std::string* first_failed = nullptr;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (results[i].cleared.error.empty()) continue;
    if (results[i].elsewhere) ++elsewhere;
    if (failed++ == 0) first_failed = &ids[i];
  }
  // The refusal's code line goes first, before the lines on each agent;
  // the status it gives is returned after them.
  if (first_failed != nullptr) (void)refuse(ctx, Refusal::clear_failed, *first_failed, "");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const ContextClear& cleared = results[i].cleared;
    if (!cleared.kept_dir.empty()) {
      warn(ctx, fmt::format("kept {}: it holds files other than the context", cleared.kept_dir));
    }
    ctx.err << "velk: " << terminal_text(forgot_line(ids[i], cleared)) << '\n';
  }
  if (failed == 0) return kExitOk;
  ctx.err << "velk: " << clear_advice(ids.size(), failed, elsewhere, *first_failed) << '\n';
  return kExitRefused;
}

}  // namespace

int run_forget(const CommandContext& ctx, const std::vector<std::string>& given, bool clear_contexts)
    VELK_TOOL_HOME_NOT_HELD {
  if (refused_any_id(ctx, given)) return kExitRefused;
  const ToolHome* tool_home = clear_contexts ? require_tool_home(ctx) : nullptr;
  if (clear_contexts && tool_home == nullptr) return kExitRefused;
  const std::vector<std::string> ids = each_once(given);
  const fs::path registry = registry_location(ctx).file;
  if (!registry_present(registry)) return refuse_not_listed(ctx, ids.front(), registry);
  // Contexts are cleared in the tool home: one that is not there is a
  // mistyped KIV_HOME, never "nothing to clear".
  if (std::string absent = clear_contexts ? tool_home_absence(ctx, *tool_home) : std::string(); !absent.empty()) {
    return refuse(ctx, Refusal::forget_failed, registry.string(),
                  fmt::format("{}, so no saved context can be cleared; nothing was changed", absent));
  }

  std::string not_listed;
  std::string error;
  std::vector<AgentClear> cleared;
  {
    RegistryUpdate update(registry);
    error = update.forget(ids, &not_listed);
    if (error.empty() && not_listed.empty() && clear_contexts) cleared = clear_contexts_of(ctx, *tool_home, ids);
  }  // both locks let go before anything is said: a reader that does not read holds up no writer
  if (!error.empty()) {
    return refuse(ctx, Refusal::forget_failed, registry.string(),
                  fmt::format("cannot remove {} from the agent registry: {}", fmt::join(ids, ", "), error));
  }
  if (!not_listed.empty()) return refuse_not_listed(ctx, not_listed, registry);
  if (clear_contexts) return report_cleared(ctx, ids, cleared);
  for (const std::string& id : ids) ctx.err << fmt::format("velk: forgot {}\n", id);
  return kExitOk;
}

namespace {

// For each listed agent, whether prune may forget it: not active within
// `grace`, and with nothing in the tool home (LeftBehind). A flag an agent,
// not a list of ids, since a registry may list millions; `*error` when one
// cannot be looked for.
std::vector<bool> agents_left_behind(const Registry& registry, const ToolHome& tool_home, TimePoint now,
                                     std::chrono::seconds grace, std::string* error) {
  std::vector<bool> gone(registry.entries.size(), false);
  std::size_t asked = 0;
  for (std::size_t i = 0; i < registry.entries.size(); ++i) {
    gone[i] = !active_within(registry.entries[i].last_active, now, grace);
    asked += gone[i] ? 1 : 0;
  }
  const LeftBehind left(tool_home, registry.entries, asked);
  if (*error = left.error(); !error->empty()) return {};
  for (std::size_t i = 0; i < gone.size(); ++i) {
    if (!gone[i]) continue;
    gone[i] = !left.has_something(i, error);
    if (!error->empty()) return {};
  }
  return gone;
}

// Looks at each agent flagged in `gone` again, under the tool-home lock, and
// keeps those that meanwhile got something (a context saved while prune
// was reading).
void keep_those_that_got_something(std::vector<bool>& gone, const RegistryEntries& entries, const ToolHome& tool_home,
                                   std::string* error) {
  const LeftBehind left(tool_home, entries, static_cast<std::size_t>(std::count(gone.begin(), gone.end(), true)));
  if (*error = left.error(); !error->empty()) return;
  for (std::size_t i = 0; i < gone.size() && error->empty(); ++i) {
    if (gone[i] && left.has_something(i, error)) gone[i] = false;
  }
}

// The agents flagged in `gone`, looked up by the registry's own index.
AgentsToForget flagged_agents(const RegistryEntries& entries, const std::vector<bool>& gone) {
  return AgentsToForget{
      entries.size(),
      [&](std::string_view id) {
        const std::optional<std::size_t> index = entries.index_of(id);
        return index && gone[*index] ? index : std::nullopt;
      },
      [&](std::size_t n) { return gone[n] ? entries[n].id : std::string_view(); }};
}

[[nodiscard]] int refuse_prune(const CommandContext& ctx, const fs::path& registry, std::string_view reason) {
  return refuse(ctx, Refusal::prune_failed, registry.string(), fmt::format("cannot prune the agent registry: {}", reason));
}

// How many agents, for people: "1 agent", "3 agents".
std::string agents_count(std::size_t count) { return fmt::format("{} agent{}", count, count == 1 ? "" : "s"); }

// Names shown on stderr when stdout failed after a prune; more are counted.
constexpr std::size_t kMostNamed = 20;

// The first kMostNamed of the agents flagged in `gone`, space-separated.
std::string first_named(const RegistryEntries& entries, const std::vector<bool>& gone) {
  std::string names;
  std::size_t named = 0;
  for (std::size_t i = 0; i < gone.size() && named < kMostNamed; ++i) {
    if (!gone[i]) continue;
    names += (named++ == 0 ? "" : " ") + terminal_text(entries[i].id);
  }
  return names;
}

// Prints the ids prune forgot (or, with `dry_run`, would forget) on stdout
// and says on stderr what happened. When stdout cannot be written after the
// registry changed, stderr names what was forgotten, for the exit status 1
// of WRITE_FAILED would otherwise read as "nothing changed".
[[nodiscard]] int report_pruned(const CommandContext& ctx, const RegistryEntries& entries, const std::vector<bool>& gone, bool dry_run,
                  const fs::path& registry) {
  const std::size_t count = static_cast<std::size_t>(std::count(gone.begin(), gone.end(), true));
  for (std::size_t i = 0; i < gone.size(); ++i) {
    if (gone[i]) ctx.out << terminal_text(entries[i].id) << '\n';
  }
  if (const int error = flush_output(ctx.out); error != 0) {
    std::string what = dry_run || count == 0 ? "nothing was changed" : "";
    if (what.empty()) {
      what = fmt::format("the registry {} was changed all the same: it no longer lists {}: {}{}", registry.string(),
                         agents_count(count), first_named(entries, gone),
                         count > kMostNamed ? fmt::format(" and {} more (your version control's diff of the registry "
                                                          "shows them all)", count - kMostNamed)
                                            : "");
    }
    return refuse(ctx, Refusal::write_failed_stdout, refusal_spec(Refusal::write_failed_stdout).subject,
                  fmt::format("cannot write to standard output: {}; {}", stream_error_text(error), what));
  }
  if (dry_run && count > 0) {
    ctx.err << fmt::format("velk: would forget {} (dry run); nothing was changed\n", agents_count(count));
  }
  return kExitOk;
}

// What prune looked at and found (or why it refused): said only once its
// locks are let go, so a reader that does not read holds up no writer.
struct PruneOutcome {
  RegistryRead read;
  std::vector<bool> gone;
  std::string refusal;  // the reason prune refuses; empty when it does not
};

// The agents `read` lists that prune may forget, judged by the tool home.
void judge(const CommandContext& ctx, const ToolHome& tool_home, std::chrono::seconds grace, PruneOutcome& outcome) {
  std::string error;
  outcome.gone = during(kReadingRegistry,
                        [&] { return agents_left_behind(outcome.read.registry, tool_home, ctx.now, grace, &error); });
  if (!error.empty()) outcome.refusal = error + "; the registry is left as it is";
}

// A dry run: the registry read as any reader reads it, under no lock a
// writer waits on, since nothing is changed.
PruneOutcome judge_without_lock(const CommandContext& ctx, const fs::path& registry, const ToolHome& tool_home,
                                std::chrono::seconds grace) {
  PruneOutcome outcome;
  outcome.read = during(kReadingRegistry, [&] { return load_registry(registry); });
  if (outcome.read.unreadable) {
    outcome.refusal = outcome.read.problems.front();
  } else if (!outcome.read.usable) {
    outcome.refusal = fmt::format("{}: {}; it is left as it is", registry.string(), outcome.read.problems.front());
  } else {
    judge(ctx, tool_home, grace, outcome);
  }
  return outcome;
}

// Reads the registry under its lock, so what is forgotten is what was
// looked at; looks again under the tool-home lock at the agents it would
// forget, then forgets them.
PruneOutcome prune_under_locks(const CommandContext& ctx, const fs::path& registry, const ToolHome& tool_home,
                               std::chrono::seconds grace) VELK_TOOL_HOME_NOT_HELD {
  PruneOutcome outcome;
  RegistryUpdate update(registry);
  if (!update.error().empty()) {
    outcome.refusal = update.error();
    return outcome;
  }
  outcome.read = during(kReadingRegistry, [&] { return update.current(); });
  if (!outcome.read.usable) {
    outcome.refusal = fmt::format("{}: {}; it is left as it is", registry.string(), outcome.read.problems.front());
    return outcome;
  }
  judge(ctx, tool_home, grace, outcome);
  std::vector<bool>& gone = outcome.gone;
  if (!outcome.refusal.empty() || std::find(gone.begin(), gone.end(), true) == gone.end()) return outcome;
  // The writers of contexts hold this lock too: what is looked at now
  // stays so until the registry is replaced.
  const ToolHomeLock lock(tool_home);
  if (!lock.taken()) {
    outcome.refusal = lock.taken().error() + "; nothing was changed";
    return outcome;
  }
  // Removed since it was first looked at: every agent would look as if it
  // had left nothing behind.
  if (std::string absent = tool_home_absence(ctx, tool_home); !absent.empty()) {
    outcome.refusal = absent + "; nothing was changed";
    return outcome;
  }
  std::string error;
  keep_those_that_got_something(gone, outcome.read.registry.entries, tool_home, &error);
  if (!error.empty()) {
    outcome.refusal = error + "; the registry is left as it is";
    return outcome;
  }
  if (std::find(gone.begin(), gone.end(), true) != gone.end()) {
    std::string not_listed;
    outcome.refusal = update.forget(flagged_agents(outcome.read.registry.entries, gone), &not_listed);
  }
  return outcome;
}

}  // namespace

int run_prune(const CommandContext& ctx, bool dry_run, const std::string& expire) VELK_TOOL_HOME_NOT_HELD {
  const std::optional<std::chrono::seconds> grace = parse_prune_expiry(expire);
  if (!grace) {
    throw UsageError(fmt::format("invalid value '{}' for --expire: give now, or a whole number with s, m, h, d or w "
                                 "(30m, 1h, 2d)",
                                 terminal_text(expire)));
  }
  const ToolHome* tool_home = require_tool_home(ctx);
  if (tool_home == nullptr) return kExitRefused;
  const fs::path registry = registry_location(ctx).file;
  if (!registry_present(registry)) {
    if (dry_run) ctx.err << "velk: " << nothing_to_forget(0, 0) << '\n';
    return kExitOk;
  }
  // Judged against a home that is not there, every agent would have left
  // nothing behind: a mistyped KIV_HOME would empty the registry.
  if (std::string absent = tool_home_absence(ctx, *tool_home); !absent.empty()) {
    return refuse_prune(ctx, registry, absent + ", so what agents left there cannot be looked at; nothing was changed");
  }

  const PruneOutcome outcome = dry_run ? judge_without_lock(ctx, registry, *tool_home, *grace)
                                       : prune_under_locks(ctx, registry, *tool_home, *grace);
  // Every lock is let go by now: what follows may wait on its reader.
  if (!outcome.refusal.empty()) return refuse_prune(ctx, registry, outcome.refusal);
  const auto& entries = outcome.read.registry.entries;
  const int status = report_pruned(ctx, entries, outcome.gone, dry_run, registry);
  if (status == kExitOk && dry_run && std::find(outcome.gone.begin(), outcome.gone.end(), true) == outcome.gone.end()) {
    ctx.err << "velk: " << nothing_to_forget(entries.size(), kept_by_grace(outcome.read.registry, ctx.now, *grace)) << '\n';
  }
  return status;
}

}  // namespace velk
