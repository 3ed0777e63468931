#pragma once

// What the commands print of what the registry's domain words: the note
// on a parent directory's registry and the warnings about a registry's
// problems, on stderr, control characters shown as \xNN.

#include <filesystem>
#include <optional>

#include "command_context.h"
#include "parent_registry_note.h"
#include "registry.h"

namespace velk {

// "velk: note: <parent_registry_note>" when `found` names a registry. A
// command that may still refuse, or that creates the registry, looks before
// its work and prints after it, so a refusal's "CODE:subject" stays the
// first line on stderr.
void print_parent_registry_note(const CommandContext& ctx, const std::optional<std::filesystem::path>& found);

// print_parent_registry_note of what parent_registry finds now.
void note_parent_registry(const CommandContext& ctx);

// "velk: warning: <text>" for each of registry_warnings(file, read).
void warn_registry_problems(const CommandContext& ctx, const std::filesystem::path& file, const RegistryRead& read);

}  // namespace velk
