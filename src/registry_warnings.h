#pragma once

#include <filesystem>

#include "command_context.h"
#include "registry.h"

namespace velk {

// Warns about each problem of the registry `file` the same way in every
// command: "velk: warning: <file>: <problem>", and for a registry that is
// not used at all, what that means.
void warn_registry_problems(const CommandContext& ctx, const std::filesystem::path& file, const RegistryRead& read);

}  // namespace velk
