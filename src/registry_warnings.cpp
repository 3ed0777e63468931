#include "registry_warnings.h"

#include <fmt/format.h>

namespace velk {

std::vector<std::string> registry_warnings(const std::filesystem::path& file, const RegistryRead& read) {
  std::vector<std::string> warnings;
  warnings.reserve(read.problems.size());
  for (const std::string& problem : read.problems) {
    // A reading error names the file itself: once is enough.
    const std::string text = read.unreadable ? problem : fmt::format("{}: {}", file.string(), problem);
    warnings.push_back(read.usable ? text : fmt::format("{}; no agent of it is used, and the file is left as it is", text));
  }
  return warnings;
}

}  // namespace velk
