#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_context.h"
#include "lock_order.h"

namespace velk {

struct ContextVersion;  // context_history.h: which version of a saved context

// The `velk live` subcommands. Each returns the exit code; output goes to
// ctx.out and messages to ctx.err. Ids are checked before any file is touched.

// Running agents (and with `all`, offline and stale ones) as a table or JSON.
[[nodiscard]] int run_list(const CommandContext& ctx, bool all, bool json);

// Agents with a saved psyche context: id, size (for people, or with `bytes`
// exact), last change.
[[nodiscard]] int run_list_psyches(const CommandContext& ctx, bool json, bool bytes);

// Waits one pulse period of `seconds` (text from the command line).
[[nodiscard]] int run_pulse_wait(const CommandContext& ctx, const std::string& seconds);

// The saved context of `id` (or a kept version of it), byte for byte, on stdout.
[[nodiscard]] int run_psyche_download(const CommandContext& ctx, const std::string& id, const ContextVersion& version);

// The history of `id`'s context: number, repository, when saved, size;
// as a table or JSON.
[[nodiscard]] int run_list_versions(const CommandContext& ctx, const std::string& id, bool json);

// Makes version `number` of `id`'s history current; the context it
// replaces joins the history.
[[nodiscard]] int run_context_restore(const CommandContext& ctx, const std::string& id, std::uint64_t number);

// Removes version `number` of `id`'s history; one saved from another
// repository, or of unknown origin, only with `force`.
[[nodiscard]] int run_drop_version(const CommandContext& ctx, const std::string& id, std::uint64_t number, bool force);

// Removes the saved context of `id` with everything kept of it; one saved
// from another repository only with `force`.
[[nodiscard]] int run_clear_psyche(const CommandContext& ctx, const std::string& id, bool force);

// Saves `summary` ("-": read stdin) as the context of `id`, keeping the
// one it replaces; with `no_clobber`, never over an existing context.
[[nodiscard]] int run_context_save(const CommandContext& ctx, const std::string& id, const std::string& summary, bool no_clobber);

// Removes agents `ids` from the registry, all or none; with
// `clear_contexts`, then their saved contexts too.
[[nodiscard]] int run_forget(const CommandContext& ctx, const std::vector<std::string>& ids, bool clear_contexts)
    VELK_TOOL_HOME_NOT_HELD;

// Lists agents `ids` in the registry (created as fork creates it), active
// now, all or none; an agent already listed is active now again.
[[nodiscard]] int run_add(const CommandContext& ctx, const std::vector<std::string>& ids) VELK_TOOL_HOME_NOT_HELD;

// Forgets the registry's agents that left nothing in the tool home
// (LeftBehind) and were not active within the grace period
// `expire` ("1h", "now": none), and prints their ids; with `dry_run` only
// prints them.
[[nodiscard]] int run_prune(const CommandContext& ctx, bool dry_run, const std::string& expire) VELK_TOOL_HOME_NOT_HELD;

// Removes the presence records whose process is gone and prints their ids;
// with `dry_run` only prints them.
[[nodiscard]] int run_prune_presence(const CommandContext& ctx, bool dry_run);

// Creates agent `new_id` from the saved context of `src`.
[[nodiscard]] int run_fork(const CommandContext& ctx, const std::string& src, const std::string& new_id)
    VELK_TOOL_HOME_NOT_HELD;

// The pick-spec report, or with `resolve` the state of one agent.
[[nodiscard]] int run_pick_spec(const CommandContext& ctx, const std::optional<std::string>& resolve);

// The ids a shell should offer where an agent id goes, one a line, sorted:
// with `set` kListedIdsWord those the registry lists, with kSavedIdsWord
// those with a saved context, else both. With `described`, each id is
// followed by a tab and what it is: listed, saved, live. Problems are silent.
[[nodiscard]] int run_complete_ids(const CommandContext& ctx, std::string_view set, bool described = false);

// The version numbers of `id`'s history a shell should offer, one a line,
// oldest first; with `described`, each followed by a tab, the repository it
// was saved from (or unknown) and its age. Problems are silent.
[[nodiscard]] int run_complete_versions(const CommandContext& ctx, const std::string& id, bool described = false);

}  // namespace velk
