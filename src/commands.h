#pragma once

#include <optional>
#include <string>

#include "command_context.h"

namespace velk {

// The `velk live` subcommands. Each returns the exit code; output goes to
// ctx.out and messages to ctx.err. Ids are checked before any file is touched.

// Running agents (and with `all`, offline and stale ones) as a table or JSON.
int run_list(const CommandContext& ctx, bool all, bool json);

// Agents with a saved psyche context: id, size (for people, or with `bytes`
// exact), last change.
int run_list_psyches(const CommandContext& ctx, bool json, bool bytes);

// Waits one pulse period of `seconds` (text from the command line).
int run_pulse_wait(const CommandContext& ctx, const std::string& seconds);

// The saved context of `id`, byte for byte, on stdout.
int run_psyche_download(const CommandContext& ctx, const std::string& id);

// Removes the saved context of `id`.
int run_clear_psyche(const CommandContext& ctx, const std::string& id);

// Saves `summary` ("-": read stdin) as the context of `id`.
int run_context_save(const CommandContext& ctx, const std::string& id, const std::string& summary);

// Creates agent `new_id` from the saved context of `src`.
int run_fork(const CommandContext& ctx, const std::string& src, const std::string& new_id);

// The pick-spec report, or with `resolve` the state of one agent.
int run_pick_spec(const CommandContext& ctx, const std::optional<std::string>& resolve);

// The ids a shell should offer where an agent id goes: those with a saved
// context and those in the registry, one a line, sorted. Problems are silent.
int run_complete_ids(const CommandContext& ctx);

}  // namespace velk
