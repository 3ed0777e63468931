#include "registry_notices.h"

#include <ostream>

#include "registry_warnings.h"
#include "terminal_text.h"

namespace velk {

RegistryLocation registry_location(const CommandContext& ctx) { return locate_registry(ctx.cwd, ctx.home); }

std::filesystem::path repository_directory(const CommandContext& ctx) { return repository_of(registry_location(ctx)); }

void note_unused_parent_registry(const CommandContext& ctx, const RegistryLocation& where) {
  if (const auto note = parent_registry_note(ctx.cwd, where.unused_parent)) {
    ctx.err << "velk: note: " << terminal_text(*note) << '\n';
  }
}

void warn_registry_problems(const CommandContext& ctx, const std::filesystem::path& file, const RegistryRead& read) {
  for (const std::string& warning : registry_warnings(file, read)) warn(ctx, warning);
}

}  // namespace velk
