#pragma once

// The did-you-mean of agent ids, as subcommands have it (common/suggest): a
// command that finds nothing under an id, or is about to make a new agent
// beside one that exists, names the ids close to it. Only ever one more
// line on stderr: codes and exit statuses stay as they are.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "command_context.h"

namespace velk {

// The ids of `known` close to `id` (a letter or two away, or begun by it),
// best first, never `id` itself.
std::vector<std::string> close_ids(std::string_view id, const std::vector<std::string>& known);

// The valid agent ids that have a directory under the tool home's saved
// contexts: one read of that directory, nothing looked at inside. Nothing
// when it cannot be read: a suggestion is never worth a refusal.
std::vector<std::string> saved_agent_names(const ToolHome& tool_home);

// The ids the registry that applies in `ctx` lists; nothing when it has none
// or cannot be read.
std::vector<std::string> listed_agent_names(const CommandContext& ctx);

// "velk: did you mean 'ada'?" on stderr when `known` holds ids close to `id`.
void suggest_close_ids(const CommandContext& ctx, std::string_view id, const std::vector<std::string>& known);

}  // namespace velk
