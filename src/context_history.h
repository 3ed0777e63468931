#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context_record.h"
#include "result.h"
#include "tool_home.h"

namespace velk {

// The history of an agent's context: every context a save or a restore
// replaced, each in kept/<n>/ (a live_context.md and its saved_from) of the
// agent's directory, n = 1, 2, ... in the order they joined. The history
// keeps, per origin (a repository; unknown and unrecorded counting as one),
// the newest KIV_KEEP_VERSIONS versions. previous/, which velk wrote before
// it kept a history, is moved into kept/ as the newest number by the next
// save. docs/design.md, "The agent directory", has the whole design.

// Version numbers are whole numbers from 1 to this.
inline constexpr std::uint64_t kMaxVersionNumber = 999'999'999'999;

// The number `text` spells (digits only, no leading zero, 1 to
// kMaxVersionNumber), or nullopt: a kept/ entry or a command-line word.
std::optional<std::uint64_t> parse_version_number(std::string_view text);

// The variable that bounds the history, its default and its range.
inline constexpr char kKeepVersionsVariable[] = "KIV_KEEP_VERSIONS";
inline constexpr int kDefaultKeepVersions = 10;
inline constexpr int kMaxKeepVersions = 1000;

struct KeepBound {
  int versions = kDefaultKeepVersions;
  std::string warning;  // the variable's value was not one of 1..1000: the default applies
};
// The bound that the value of KIV_KEEP_VERSIONS (nullptr: unset) gives.
KeepBound keep_bound_from(const char* value);

// A version an agent's reader asks for: `--previous` is the newest version
// (or the legacy previous/ while it is there), `--at <n>` and `--kept <n>`
// version n.
struct ContextVersion {
  enum class Which { current, previous, kept };
  Which which = Which::current;
  std::uint64_t number = 0;  // n of kept/<n>
};

// The directory of that version under `agent_dir`; for `previous` the
// newest kept/<n>/, else the legacy previous/ (which may not exist).
std::filesystem::path version_directory(const std::filesystem::path& agent_dir, const ContextVersion& version);

// "previous context", "version 2": the version as people name it, for
// messages; empty for the current context.
std::string version_words(const ContextVersion& version);

struct ContextVersionInfo {  // one version of the history: kept/<n>/
  std::uint64_t number = 0;
  ContextOrigin origin;
  std::uintmax_t size = 0;
};
struct HistoryListing {
  std::vector<ContextVersionInfo> versions;  // ascending by number
  std::vector<std::string> warnings;         // e.g. a kept/ entry that is no version number, skipped
  std::string error;                         // the history cannot be read at all
};
// The versions of `id`'s context; none (and no error) when it has no history.
// Reads without the lock: a version that vanishes meanwhile is left out.
HistoryListing list_history(const ToolHome& home, std::string_view id);
// Whether a listing reads each version's record for its origin; a count
// needs only the directory and a look at each version's file.
enum class VersionOrigins { read, unread };
// The same for an agent's directory (a fork's or one being scanned); with
// VersionOrigins::unread every origin is left as a default ContextOrigin.
HistoryListing list_history_in(const std::filesystem::path& agent_dir,
                               VersionOrigins origins = VersionOrigins::read);

// What became of the context a save or a restore replaced.
struct ReplacedContext {
  std::optional<std::uint64_t> number;  // the version it is now; nullopt: there was none
  ContextOrigin origin;                 // its origin
};

// What a save does, in order (docs/design.md lists the steps): `temp` holds
// the whole new content, `described` describes it (describe_open_file).
struct SaveRequest {
  std::string repository;  // empty: unknown (a working directory that is gone)
  bool no_clobber = false;
  int keep_versions = kDefaultKeepVersions;
};
struct SaveDone {
  bool existed = false;  // --no-clobber found a context: nothing changed
  ReplacedContext replaced;
  std::vector<std::string> warnings;  // a kept/ entry skipped, a trim that failed
};
class TempFile;
// Saves the content of `temp` as `id`'s context under the tool-home lock,
// which it takes (the caller holds no registry lock). A failure changes
// nothing the next save does not sweep: the old context stays current.
Result<SaveDone> save_context(const ToolHome& home, std::string_view id, TempFile& temp,
                              const ContextDescription& described, const SaveRequest& request);

// Makes version `number` current under the tool-home lock, which it takes:
// the current context (if any) joins the history as in a save, the
// version's file is linked into place with its record, and its directory
// removed, so nothing is left twice. ENOENT in the failure: no such version.
struct RestoreDone {
  ReplacedContext replaced;
  std::vector<std::string> warnings;
};
Result<RestoreDone> restore_version(const ToolHome& home, std::string_view id, std::uint64_t number,
                                    const std::string& repository, int keep_versions = kDefaultKeepVersions);

// Removes version `number` under the tool-home lock, which it takes:
// renamed to kept/.dropping.* then removed. A version not saved from
// `repository` (another's, unknown, unrecorded with a record elsewhere) is
// left unless `force`: then `dropped` is false and `origin` says whose it is.
// ENOENT in the failure: no such version.
struct DropDone {
  bool dropped = false;
  ContextOrigin origin;
};
Result<DropDone> drop_version(const ToolHome& home, std::string_view id, std::uint64_t number,
                              const std::string& repository, bool force);

// The first origin other than `repository` among the context of
// `agent_dir` and its versions: another repository's, or unknown (its
// record cannot be read or describes other bytes). A context with no
// record at all is nobody else's. nullopt when none is elsewhere.
std::optional<ContextOrigin> saved_elsewhere(const std::filesystem::path& agent_dir, std::string_view repository);

// "the context of <id> (or a version kept of it) was saved from <there>,
// not from this repository (<here>)", or "... is of unknown origin (<why>)":
// the sentence that says why it is not cleared.
std::string saved_elsewhere_words(std::string_view id, const ContextOrigin& elsewhere, std::string_view repository);

// Removes the history of `agent_dir` (kept/ and the legacy previous/),
// never following a link planted there. `*removed` is set when any was there.
[[nodiscard]] Result<void> remove_history(const std::filesystem::path& agent_dir, bool* removed);

// "<path> is a symbolic link; velk does not write through links below the
// tool home" when any component of `path` below `home`'s path is a link,
// else empty. Missing components are fine (they will be made).
std::string link_below_home(const ToolHome& home, const std::filesystem::path& path);

}  // namespace velk
