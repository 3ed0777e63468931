#pragma once

// What the commands print of what the registry's domain words: the note
// on a parent directory's registry and the warnings about a registry's
// problems, on stderr, control characters shown as \xNN.

#include <filesystem>

#include "command_context.h"
#include "registry.h"
#include "registry_location.h"

namespace velk {

// The registry that applies where `ctx` runs: locate_registry of its
// working directory, with its HOME as a limit.
RegistryLocation registry_location(const CommandContext& ctx);

// The repository a command works for: the directory whose registry applies
// (the one holding its `.claude`), whether the registry exists yet or not.
// Saved contexts record it, so a save from another repository of the same
// id can tell that it replaces a context that is not its own.
std::filesystem::path repository_directory(const CommandContext& ctx);

// "velk: note: <parent_registry_note>" when `where` names an unused parent
// registry. A command that may still refuse, or that creates the registry,
// looks before its work and prints after it, so a refusal's "CODE:subject"
// stays the first line on stderr.
void note_unused_parent_registry(const CommandContext& ctx, const RegistryLocation& where);

// "velk: warning: <text>" for each of registry_warnings(file, read).
void warn_registry_problems(const CommandContext& ctx, const std::filesystem::path& file, const RegistryRead& read);

}  // namespace velk
