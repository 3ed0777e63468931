/*
 * Before a save replaces an agent's context, this code gives the old file a second name in
 * previous/ or in a new kept/<n>/; other functions list, locate, attribute and remove those
 * versions. keep_replaced_context reads the saved_from beside the context and picks the place from
 * it, so it has to run while that record still describes the old context. The directories on disk
 * are the only state, which is why steps that another process can overtake check again or retry.
 * Failures come back as text, with empty meaning success.
 */
#include "context_versions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fmt/format.h>
#include <system_error>

#include "descriptor_io.h"
#include "outside_input.h"
#include "path_look.h"
#include "temp_file.h"
#include "tool_home.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kVersionDirMode = 0700;  // contexts are private to their user
constexpr int kKeepAttempts = 100;
// A kept version is made whole under this prefix, then renamed to its number.
constexpr std::string_view kIncomingPrefix = ".incoming.";

// Makes one level only, so the parent must exist. EEXIST passes without a check that the entry is
// a directory; if kept/ is a plain file, the mkdtemp inside it reports the failure.
[[nodiscard]] std::string make_directory(const fs::path& dir) {
  if (::mkdir(dir.c_str(), kVersionDirMode) == 0 || errno == EEXIST) return {};
  return io_error("create directory", dir, errno);
}

// The number a kept/ entry's name spells, or nullopt for any other name.
std::optional<int> kept_number(std::string_view name) {
  int number = 0;
  // from_chars would read "07" as 7, and two names could then spell one version. Refusing a
  // leading zero also drops "0".
  if (name.empty() || name.front() == '0') return std::nullopt;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
  // "12x" parses as 12 but stops before the end, "-3" parses as a negative, and a number too big
  // for int sets ec; none of them names a version.
  if (ec != std::errc() || end != name.data() + name.size() || number <= 0) return std::nullopt;
  return number;
}

// Whether `file` is gone: a clear-psyche took the context meanwhile.
bool vanished(const fs::path& file) { return look_at(file).nothing_there({ENOENT}); }

// `*kept` turns true as soon as the context is linked, so it can be true beside an error from the
// record step that follows.
[[nodiscard]] std::string keep_as_previous(const fs::path& agent_dir, const std::optional<std::string>& from, bool* kept) {
  const fs::path dir = previous_dir_in(agent_dir);
  if (std::string error = make_directory(dir); !error.empty()) return error;
  int link_error = 0;
  if (std::string error = link_replace(context_file_in(agent_dir), context_file_in(dir), &link_error); !error.empty()) {
    // ENOENT alone could also mean that previous/ went away, so the source is looked at again.
    // Only a context that is really gone counts as success, with `*kept` left false.
    if (link_error == ENOENT && vanished(context_file_in(agent_dir))) return {};
    return error;
  }
  *kept = true;
  if (from) return record_saved_from(dir, *from);
  const fs::path record = saved_from_file_in(dir);
  // previous/ may still hold the record of the version it had before. Left there, it would
  // attribute this context to a repository it never named; ENOENT just means there was none.
  if (::unlink(record.c_str()) != 0 && errno != ENOENT) return io_error("remove", record, errno);
  return {};
}

// Makes kept/<n>/ whole under a temp name, then gives it the first free number.
[[nodiscard]] std::string keep_aside(const fs::path& agent_dir, const std::optional<std::string>& from, int* number) {
  const fs::path kept = kept_dir_in(agent_dir);
  if (std::string error = make_directory(kept); !error.empty()) return error;
  std::string pattern = (kept / (std::string(kIncomingPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return io_error("create a temporary directory in", kept, errno);
  // mkdtemp wrote the name it chose over the X's, so `pattern` now names the new directory.
  const fs::path incoming = pattern;
  // The caller builds the error text before this runs, so the cleanup cannot disturb errno, and a
  // failed cleanup does not hide the first error.
  const auto give_up = [&](std::string error) {
    std::error_code ignored;
    fs::remove_all(incoming, ignored);
    return error;
  };
  // A hard link shares the file instead of copying it. A save that renames a new file over the
  // context leaves the old bytes under this name.
  if (::link(context_file_in(agent_dir).c_str(), context_file_in(incoming).c_str()) != 0) {
    return give_up(io_error("link", context_file_in(agent_dir), errno));
  }
  if (from) {
    if (std::string error = record_saved_from(incoming, *from); !error.empty()) return give_up(error);
  }
  const std::vector<int> taken = kept_numbers(agent_dir);
  // Counts on from the highest number and leaves gaps alone: with kept/1 and kept/3 present, the
  // next is 4, not 2.
  int next = taken.empty() ? 1 : taken.back() + 1;
  for (int attempt = 0; attempt < kKeepAttempts; ++attempt, ++next) {
    const fs::path target = kept_version_dir_in(agent_dir, next);
    // Renaming onto a directory that has entries fails, so a version another save has just put
    // under this number is not overwritten; the loop moves on to the next one.
    if (::rename(incoming.c_str(), target.c_str()) == 0) {
      *number = next;
      return {};
    }
    if (errno != EEXIST && errno != ENOTEMPTY) return give_up(io_error("rename", incoming, errno));
  }
  return give_up(io_error("rename", incoming, EEXIST));
}

}  // namespace

// At most one of the two fields is set; neither means that no record exists.
SavedFrom read_saved_from(const fs::path& version_dir) {
  SavedFrom saved;
  ReadResult read = read_regular_file(saved_from_file_in(version_dir), kMaxSavedFromBytes, Links::refuse);
  // No agent directory (or a file in its place) has no record either.
  if (read.missing() || read.error_number == ENOTDIR) return saved;
  if (!read.ok()) {
    saved.error = std::move(read.error);
  } else {
    saved.repository = std::move(read.bytes);
  }
  return saved;
}

std::string record_saved_from(const fs::path& version_dir, std::string_view repository) {
  return write_file_atomic(saved_from_file_in(version_dir), repository);
}

std::string keep_replaced_context(const fs::path& agent_dir, std::string_view repository, ReplacedContext* replaced) {
  *replaced = {};
  const fs::path context = context_file_in(agent_dir);
  const PathLook look = look_at(context);
  if (look.nothing_there({ENOENT})) return {};
  if (!look.found()) return io_error("read", context, look.error);
  // A directory in its place is no context to keep; the save refuses to replace it.
  if (S_ISDIR(look.info.st_mode)) return {};
  SavedFrom from = read_saved_from(agent_dir);
  // Without knowing whose context this is, moving it to previous/ might push out a version
  // wrongly, so the save is stopped here.
  if (!from.error.empty()) return from.error;
  replaced->from = from.repository;
  if (from.repository && *from.repository != repository) {
    // Set before the work is done: after an error this still says aside, with number 0, so read
    // `replaced` only when the returned text is empty.
    replaced->kept = ReplacedContext::Kept::aside;
    return keep_aside(agent_dir, from.repository, &replaced->number);
  }
  bool kept = false;
  std::string error = keep_as_previous(agent_dir, from.repository, &kept);
  // Stays nothing when the context vanished before it could be linked, although the error text is
  // empty then too.
  if (kept) replaced->kept = ReplacedContext::Kept::previous;
  return error;
}

std::vector<int> kept_numbers(const fs::path& agent_dir) {
  std::vector<int> numbers;
  std::error_code ec;
  // A missing kept/ sets ec and gives an empty list. Only names are checked, not whether an entry
  // is a directory.
  for (fs::directory_iterator it(kept_dir_in(agent_dir), ec), end; !ec && it != end; it.increment(ec)) {
    if (const auto number = kept_number(it->path().filename().string())) numbers.push_back(*number);
  }
  // Directory order is unspecified, and keep_aside takes the last element as the highest number.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

fs::path version_directory(const fs::path& agent_dir, const ContextVersion& version) {
  switch (version.which) {
    case ContextVersion::Which::previous: return previous_dir_in(agent_dir);
    case ContextVersion::Which::kept: return kept_version_dir_in(agent_dir, version.number);
    case ContextVersion::Which::current: break;
  }
  return agent_dir;
}

std::string version_words(const ContextVersion& version) {
  switch (version.which) {
    case ContextVersion::Which::previous: return "previous context";
    case ContextVersion::Which::kept: return fmt::format("kept context {}", version.number);
    case ContextVersion::Which::current: break;
  }
  return {};
}

std::optional<SavedFrom> saved_elsewhere(const fs::path& agent_dir, std::string_view repository) {
  std::vector<fs::path> versions{agent_dir, previous_dir_in(agent_dir)};
  for (const int number : kept_numbers(agent_dir)) versions.push_back(version_directory(agent_dir, {ContextVersion::Which::kept, number}));
  // The order decides which answer is given: the current context, then previous/, then kept/ from
  // the lowest number. A version without a record passes as if it were this repository's.
  for (const fs::path& version : versions) {
    SavedFrom from = read_saved_from(version);
    if (!from.error.empty() || (from.repository && *from.repository != repository)) return from;
  }
  return std::nullopt;
}

std::string saved_elsewhere_words(std::string_view id, const SavedFrom& elsewhere, std::string_view repository) {
  if (!elsewhere.error.empty()) {
    return fmt::format("where the context of {} (or a version kept of it) was saved from cannot be told: {}", id,
                       elsewhere.error);
  }
  return fmt::format("the context of {} (or a version kept of it) was saved from {}, not from this repository ({})", id,
                     elsewhere.repository.value_or(""), repository);
}

std::string remove_kept_versions(const fs::path& agent_dir, bool* removed) {
  *removed = false;
  for (const fs::path& dir : {previous_dir_in(agent_dir), kept_dir_in(agent_dir)}) {
    std::error_code ec;
    // An absent directory counts 0 without an error. On failure the count is the largest
    // uintmax_t, so ec has to be checked before the count is used.
    const std::uintmax_t count = fs::remove_all(dir, ec);
    if (ec) return io_error("remove", dir, ec.value());
    *removed = *removed || count > 0;
  }
  return {};
}

}  // namespace velk
