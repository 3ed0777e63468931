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

// When `found` (from parent_registry) names one, a note on stderr naming it
// and saying it is not used. A command that may still refuse, or that
// creates the registry, looks before its work and prints after it, so a
// refusal's "CODE:subject" stays the first line on stderr.
void print_parent_registry_note(const CommandContext& ctx, const std::optional<std::filesystem::path>& found);

// print_parent_registry_note of what parent_registry finds now.
void note_parent_registry(const CommandContext& ctx);

}  // namespace velk
