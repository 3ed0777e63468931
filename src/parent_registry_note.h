#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velk {

// When `found` (RegistryLocation::unused_parent: outside a repository, a
// parent directory's registry) names one, the note for people run in
// `cwd`: it names that registry and says it is not used. It only helps
// people who run velk one directory too deep where no repository says
// which registry is theirs. Control characters are left as they are, for
// the printer to escape.
std::optional<std::string> parent_registry_note(const std::filesystem::path& cwd,
                                                const std::optional<std::filesystem::path>& found);

}  // namespace velk
