#pragma once

#include <filesystem>
#include <optional>

#include "command_context.h"

namespace velk {

// The registry of the nearest parent directory of `cwd` when `cwd` has none
// of its own (a link counts as one), else nullopt. The tool always uses the
// registry under the working directory; this only helps people who run it
// one directory too deep.
std::optional<std::filesystem::path> parent_registry(const std::filesystem::path& cwd);

// When parent_registry finds one, a note on stderr naming it and saying it
// is not used. For every command that reads the registry.
void note_parent_registry(const CommandContext& ctx);

}  // namespace velk
