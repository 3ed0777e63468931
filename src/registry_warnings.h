#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "registry.h"

namespace velk {

// The warnings about the problems of the registry `file`, worded the same
// for every command: "<file>: <problem>", and for a registry that is not
// used at all, what that means. Control characters are left as they are,
// for the printer to escape.
std::vector<std::string> registry_warnings(const std::filesystem::path& file, const RegistryRead& read);

}  // namespace velk
