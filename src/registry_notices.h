#pragma once

// What velk tells people about the registry it works on, worded the same
// for every command: the warnings about a registry's problems and the note
// on a parent directory's registry that is not used, printed on stderr,
// control characters shown as \xNN.

#include <filesystem>
#include <string>
#include <vector>

#include "command_context.h"
#include "registry.h"
#include "registry_location.h"

namespace velk {

// The warnings about the problems of the registry `file`: "<file>:
// <problem>", and for a registry that is not used at all, what that means.
// Control characters are left as they are, for the printer to escape.
std::vector<std::string> registry_warnings(const std::filesystem::path& file, const RegistryRead& read);

// "velk: warning: <text>" for each of registry_warnings(file, read).
void warn_registry_problems(const CommandContext& ctx, const std::filesystem::path& file, const RegistryRead& read);

// "velk: note: <parent_registry_note>" when `where` names an unused parent
// registry. A command that may still refuse, or that creates the registry,
// looks before its work and prints after it, so a refusal's "CODE:subject"
// stays the first line on stderr.
void note_unused_parent_registry(const CommandContext& ctx, const RegistryLocation& where);

// "velk: note: <created_registry_note>" for a registry a command just
// created at `where`, when it is inside a repository.
void note_created_registry(const CommandContext& ctx, const RegistryLocation& where);

}  // namespace velk
