#include "registry_warnings.h"

#include <fmt/format.h>

namespace velk {

void warn_registry_problems(const CommandContext& ctx, const std::filesystem::path& file, const RegistryRead& read) {
  for (const std::string& problem : read.problems) {
    // A reading error names the file itself ("cannot read <file>: ..."): once is enough.
    const std::string text = problem.find(file.string()) != std::string::npos ? problem : fmt::format("{}: {}", file.string(), problem);
    warn(ctx, read.usable ? text : fmt::format("{}; no agent of it is used, and the file is left as it is", text));
  }
}

}  // namespace velk
