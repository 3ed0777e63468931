#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

// What an agent's directory keeps besides its context, so that no save
// loses a context and a context says where it came from:
//   saved_from  the repository the context was saved from (its absolute
//               path, the bytes exactly); absent for older contexts
//   previous/   the context the last save replaced, with its saved_from
//   kept/<n>/   a context that a save from another repository replaced,
//               with its saved_from; only a deliberate clear removes it
// previous/ and kept/<n>/ are "versions": each holds a live_context.md and
// maybe a saved_from, as the agent's directory does.

// Their names and where each lies are the tool home's layout (tool_home.h).

// A saved_from is a path; anything longer is not one of ours.
inline constexpr std::uintmax_t kMaxSavedFromBytes = 64 * 1024;

struct SavedFrom {
  std::optional<std::string> repository;  // nullopt: none recorded
  std::string error;                      // it cannot be read
};

// The repository recorded in `version_dir` (an agent's directory, its
// previous/ or a kept/<n>/). A record that is not a regular file within
// kMaxSavedFromBytes is an error, never taken for another repository.
SavedFrom read_saved_from(const std::filesystem::path& version_dir);

// Records `repository` as where the context in `version_dir` came from.
// Returns the error text, empty on success.
[[nodiscard]] std::string record_saved_from(const std::filesystem::path& version_dir, std::string_view repository);

// Where a save put the context it replaced.
struct ReplacedContext {
  enum class Kept { nothing, previous, aside };
  Kept kept = Kept::nothing;
  int number = 0;                   // n of kept/<n> when aside
  std::optional<std::string> from;  // the repository the replaced context was saved from
};

// Keeps the context in `agent_dir` before a save from `repository`
// replaces it: in previous/ (replacing the one there) when it was saved
// from `repository` or records nowhere, else in a new kept/<n>/. The
// context stays where it is too (a second link), so a writer killed at any
// instant loses nothing. No context: nothing kept. Returns the error text,
// empty on success; on error the save must not go on.
[[nodiscard]] std::string keep_replaced_context(const std::filesystem::path& agent_dir, std::string_view repository,
                                  ReplacedContext* replaced);

// The numbers n of kept/<n>/ in `agent_dir`, ascending.
std::vector<int> kept_numbers(const std::filesystem::path& agent_dir);

// A version an agent's reader asks for.
struct ContextVersion {
  enum class Which { current, previous, kept };
  Which which = Which::current;
  int number = 0;  // n of kept/<n>
};

// The directory of that version under `agent_dir`.
std::filesystem::path version_directory(const std::filesystem::path& agent_dir, const ContextVersion& version);

// "previous context", "kept context 2": the version as people name it,
// for messages; empty for the current context.
std::string version_words(const ContextVersion& version);

// The first repository other than `repository` that the context in
// `agent_dir` or a version kept of it was saved from, or a record that
// cannot be read (its error set), which counts as one: a clear of another
// repository's work must be asked for, and one that cannot be attributed
// never happens by accident. nullopt when every version is this
// repository's or records none.
std::optional<SavedFrom> saved_elsewhere(const std::filesystem::path& agent_dir, std::string_view repository);

// "the context of <id> (or a version kept of it) was saved from <there>,
// not from this repository (<here>)", or the record's error: the sentence
// that says why it is not cleared.
std::string saved_elsewhere_words(std::string_view id, const SavedFrom& elsewhere, std::string_view repository);

// Removes every kept version (previous/ and kept/) of `agent_dir`. Returns
// the error text, empty on success (also when there were none); `*removed`
// is set when any was there.
[[nodiscard]] std::string remove_kept_versions(const std::filesystem::path& agent_dir, bool* removed);

}  // namespace velk
