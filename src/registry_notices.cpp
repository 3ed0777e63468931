#include "registry_notices.h"

#include <ostream>

#include "registry_warnings.h"
#include "terminal_text.h"

namespace velk {

void print_parent_registry_note(const CommandContext& ctx, const std::optional<std::filesystem::path>& found) {
  if (const auto note = parent_registry_note(ctx.cwd, found)) ctx.err << "velk: note: " << terminal_text(*note) << '\n';
}

void note_parent_registry(const CommandContext& ctx) { print_parent_registry_note(ctx, parent_registry(ctx.cwd)); }

void warn_registry_problems(const CommandContext& ctx, const std::filesystem::path& file, const RegistryRead& read) {
  for (const std::string& warning : registry_warnings(file, read)) warn(ctx, warning);
}

}  // namespace velk
