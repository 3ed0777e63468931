#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velk {

// The registry of the nearest parent directory of `cwd` when `cwd` has none
// of its own (a link counts as one), else nullopt. The tool always uses the
// registry under the working directory; this only helps people who run it
// one directory too deep.
std::optional<std::filesystem::path> parent_registry(const std::filesystem::path& cwd);

// When `found` (from parent_registry) names one, the note for people run in
// `cwd`: it names that registry and says it is not used. Control characters
// are left as they are, for the printer to escape.
std::optional<std::string> parent_registry_note(const std::filesystem::path& cwd,
                                                const std::optional<std::filesystem::path>& found);

}  // namespace velk
