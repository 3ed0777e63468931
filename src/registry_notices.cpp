/*
 * Turns what reading and locating a registry found into stderr lines: wording is built as plain
 * strings first, and the notes are escaped only as they are printed.
 */
#include "registry_notices.h"

#include <fmt/format.h>
#include <ostream>

#include "registry_exclude_note.h"
#include "terminal_text.h"

namespace velk {

std::vector<std::string> registry_warnings(const std::filesystem::path& file, const RegistryRead& read) {
  std::vector<std::string> warnings;
  warnings.reserve(read.problems.size());
  for (const std::string& problem : read.problems) {
    // A reading error names the file itself: once is enough.
    const std::string text = read.unreadable ? problem : fmt::format("{}: {}", file.string(), problem);
    // Added per problem, so an unusable registry with two problems carries this ending twice,
    // while skipped entries in a usable one never do.
    warnings.push_back(read.usable ? text : fmt::format("{}; no agent of it is used, and the file is left as it is", text));
  }
  return warnings;
}

void warn_registry_problems(const CommandContext& ctx, const std::filesystem::path& file, const RegistryRead& read) {
  for (const std::string& warning : registry_warnings(file, read)) warn(ctx, warning);
}

void note_unused_parent_registry(const CommandContext& ctx, const RegistryLocation& where) {
  if (const auto note = parent_registry_note(ctx.cwd, where.unused_parent)) {
    // The newline stays outside terminal_text, so it ends the line while one inside a path is
    // escaped.
    ctx.err << "velk: note: " << terminal_text(*note) << '\n';
  }
}

void note_created_registry(const CommandContext& ctx, const RegistryLocation& where) {
  if (const auto note = created_registry_note(where)) ctx.err << "velk: note: " << terminal_text(*note) << '\n';
}

}  // namespace velk
