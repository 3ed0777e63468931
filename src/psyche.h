#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.h"
#include "time_text.h"

namespace velk {

// Saved psyche contexts: `psyches/tracked/agents/<id>/live_context.md` under
// the tool home, free UTF-8 text.

// The context file of `id` (a valid id) under `tool_home`.
std::filesystem::path psyche_context_file(const std::filesystem::path& tool_home, std::string_view id);

// Contexts are private to their user, whatever the umask.
inline constexpr mode_t kPsycheContextMode = 0600;

// Opens the context of `id` for reading, without blocking: a FIFO or a
// device in its place is refused ("not a regular file"), a symbolic link to
// a regular file is followed (a user may keep contexts elsewhere). No cap:
// readers stream it. missing() when there is no context.
OpenResult open_psyche_context(const std::filesystem::path& tool_home, std::string_view id);

struct PsycheEntry {
  std::string id;
  std::uintmax_t size = 0;
  TimePoint changed;
};

// Every agent with a context file, sorted by id. Entries that are not valid
// ids or whose context is not a regular file are left out.
std::vector<PsycheEntry> scan_psyches(const std::filesystem::path& tool_home);

}  // namespace velk
