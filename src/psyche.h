#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context_history.h"
#include "context_record.h"
#include "outside_input.h"
#include "time_text.h"
#include "tool_home.h"

namespace velk {

// Saved psyche contexts: `psyches/tracked/agents/<id>/live_context.md` under
// the tool home, free UTF-8 text.

// Where each lies is the tool home's layout: ask a ToolHome (tool_home.h).

// Opens the context of `id` for reading, without blocking: a FIFO or a
// device in its place is refused ("not a regular file"), a symbolic link to
// a regular file is followed (a user may keep contexts elsewhere). No cap:
// readers stream it. missing() when there is no context. `version` picks a
// kept one instead.
OpenResult open_psyche_context(const ToolHome& tool_home, std::string_view id,
                               const ContextVersion& version = {});

// What clearing a context did.
struct ContextClear {
  bool removed = false;  // there was a context or a kept version of one, and it is gone
  std::string error;     // it cannot be removed: what and why; then nothing else was tried
  std::string kept_dir;  // the agent's directory, kept as it holds other files
};

// Removes the context of `id` (a valid id) with everything kept of it (its
// saved_from, previous/ and kept/), the temp files of killed writers beside
// it and then the agent's directory, unless that holds other files; a
// running writer keeps its temp file and so the directory.
// A context that is a directory is left alone, as an error; so is anything
// below the tool home that is a symbolic link where velk keeps a directory
// or a record (nothing is removed through it).
ContextClear clear_psyche_context(const ToolHome& tool_home, std::string_view id);

struct PsycheEntry {
  std::string id;
  std::uintmax_t size = 0;
  TimePoint changed;
  ContextOrigin origin;  // where it was saved from, as its record describes it
  std::size_t kept = 0;  // versions in its history (kept/<n>/, and previous/ until a save moves it)
};

struct PsycheScan {
  std::vector<PsycheEntry> entries;   // sorted by id
  std::vector<std::string> problems;  // entries skipped for a reason worth a warning
  std::string error;                  // the agents directory itself cannot be read: the list means nothing
};

// Every agent with a context file. Entries that are not valid ids or have no
// context are left out; a context that is not a regular file or cannot be
// looked at is left out with a problem. A missing agents directory is an
// empty list; one that cannot be read sets `error` ("cannot read <dir>: <reason>").
PsycheScan scan_psyches(const ToolHome& tool_home);

}  // namespace velk
