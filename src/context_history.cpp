/*
 * Keeps the contexts an agent had before as numbered directories under kept/, and swaps the
 * current context file for a new or a kept one. A save that may replace and a restore take the
 * same path under the tool-home lock: refuse links, sweep leftovers, give the current context a
 * number, write a record that fits both contents, swap the file, then settle the record and trim.
 * A failure up to the swap takes the new version back; one after it becomes a warning, since the
 * context is already in place. The plain listing takes no lock, so it puts up with a version that
 * vanishes while it reads.
 */
#include "context_history.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <system_error>

#include "descriptor_io.h"
#include "outside_input.h"
#include "temp_file.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kVersionDirMode = 0700;  // contexts are private to their user
// Bounds the retries in number_version, so that a number found taken again and again ends in an
// error rather than an endless loop.
constexpr int kRenameAttempts = 100;
// A version is made whole under the first name, then renamed to its
// number; one being dropped is renamed to the second, then removed. Only a
// holder of the tool-home lock makes either, so any found under the lock
// is a killed writer's.
constexpr std::string_view kIncomingPrefix = ".incoming.";
constexpr std::string_view kDroppingPrefix = ".dropping.";

// lstat looks at the name itself, not at its target. A path that cannot be looked at counts as no
// link.
bool is_symlink_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A kept/ entry's number, or nullopt for any other name.
struct KeptEntries {
  std::vector<std::uint64_t> numbers;  // ascending, links included (their number is taken)
  std::vector<std::string> warnings;
  std::string error;
};

// Reads names without looking at what they are, so a link or a plain file called 7 still takes
// number 7. If reading stops halfway, the numbers found so far come back together with the error,
// and the caller decides whether they will do.
KeptEntries kept_entries(const fs::path& agent_dir) {
  KeptEntries entries;
  const fs::path kept = kept_dir_in(agent_dir);
  std::error_code ec;
  for (fs::directory_iterator it(kept, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Half-made and half-dropped versions are no part of the history, and a listing made without
    // the lock may meet them, so they pass without a warning.
    if (name.starts_with(kIncomingPrefix) || name.starts_with(kDroppingPrefix)) continue;
    if (const auto number = parse_version_number(name)) {
      entries.numbers.push_back(*number);
    } else {
      entries.warnings.push_back(fmt::format("skipping {}: not a version number (1 to {})", it->path().string(),
                                             kMaxVersionNumber));
    }
  }
  // An agent that never had a version has no kept/: that is an empty history, not an error.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    entries.error = io_error("read", kept, ec.value());
  }
  // A directory is read in no particular order. Callers count on the order: the last number is the
  // newest version, and trimming starts from the front.
  std::sort(entries.numbers.begin(), entries.numbers.end());
  return entries;
}

// EEXIST counts as success whatever has the name. Parents are not made, so the agent's directory
// has to be there already.
[[nodiscard]] Result<void> make_directory(const fs::path& dir) {
  if (::mkdir(dir.c_str(), kVersionDirMode) == 0 || errno == EEXIST) return {};
  return fail(io_error("create directory", dir, errno), errno);
}

// Renames `dir` to kept/.dropping.* and removes it there, so that no
// version is ever seen half removed under its number.
[[nodiscard]] Result<void> remove_version_dir(const fs::path& agent_dir, const fs::path& dir) {
  // mkdtemp writes the name it chose over the XXXXXX, so the pattern has to be a string of our
  // own. It lies in kept/, which must exist, beside the versions it takes in.
  std::string pattern = (kept_dir_in(agent_dir) / (std::string(kDroppingPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(io_error("create a directory in", kept_dir_in(agent_dir), errno), errno);
  // rename() replaces the empty directory just made.
  if (::rename(dir.c_str(), pattern.c_str()) != 0) {
    // Saved first, because the rmdir below may change errno.
    const int error = errno;
    ::rmdir(pattern.c_str());
    return fail(io_error("remove", dir, error), error);
  }
  // From the rename on, the version has lost its number and is gone for readers, so a failed
  // removal is not reported.
  std::error_code ec;
  fs::remove_all(pattern, ec);  // a leftover is swept by the next save
  return {};
}

// What killed writers left, under the tool-home lock.
void sweep_leftovers(const fs::path& agent_dir) {
  // Temporary files beside the context and its record come from writes that were cut short;
  // holding the lock is what tells them from one still in progress.
  remove_stale_temp_files(context_file_in(agent_dir));
  remove_stale_temp_files(saved_from_file_in(agent_dir));
  const fs::path previous = previous_dir_in(agent_dir);
  // A previous/ or kept/ that is a link is left alone here, so that nothing is removed in the
  // directory it points to.
  if (!is_symlink_at(previous)) remove_stale_temp_files(context_file_in(previous));
  const fs::path kept = kept_dir_in(agent_dir);
  if (is_symlink_at(kept)) return;
  std::error_code ec;
  for (fs::directory_iterator it(kept, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(kIncomingPrefix) || name.starts_with(kDroppingPrefix)) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

// Refuses a link planted at any of `paths` or above them below the tool home.
[[nodiscard]] Result<void> no_links(const ToolHome& home, std::initializer_list<fs::path> paths) {
  for (const fs::path& path : paths) {
    // The first link found ends the check, and its message is passed on. ELOOP lets a caller tell
    // this refusal from other failures.
    if (std::string error = link_below_home(home, path); !error.empty()) return fail(std::move(error), ELOOP);
  }
  return {};
}

// The current context as a save or a restore finds it, before it joins
// the history.
struct Current {
  bool present = false;
  ContextRecord record;
  std::optional<ContextDescription> element;  // the record's element that describes it
  ContextOrigin origin;
  std::string version_record;              // the record its version gets; empty: none
  std::optional<ContextDescription> still;  // what the record written before the rename says of it
};

// Changes nothing on disk. It settles two texts ahead of time: the record the context takes along
// into its version, and what the record in the agent's directory says of it while the file is
// swapped.
Result<Current> look_at_current(const fs::path& agent_dir) {
  Current current;
  const fs::path context = context_file_in(agent_dir);
  struct stat info {};
  if (::stat(context.c_str(), &info) != 0) {
    // No current context is a normal result, with `present` false: nothing will join the history.
    if (errno == ENOENT) return current;
    return fail(io_error("read", context, errno), errno);
  }
  if (S_ISDIR(info.st_mode)) return fail(fmt::format("{} is a directory, not a context file", context.string()), EISDIR);
  current.present = true;
  current.record = read_context_record(agent_dir);
  current.origin = read_context_origin(agent_dir);
  switch (current.record.kind) {
    // Without a record, both `version_record` and `still` stay empty, so the version gets no
    // record file either.
    case ContextRecord::Kind::absent: break;
    case ContextRecord::Kind::legacy: {
      // The version keeps the legacy text as it stands. `still` needs the newer form, because the
      // record written before the swap is a list of descriptions.
      current.version_record = current.record.legacy_repository;
      // The record written before the rename names these bytes with the same repository.
      OpenResult opened = open_regular_file(context, static_cast<std::uintmax_t>(-1));
      if (!opened.ok()) return fail(opened.error, opened.error_number);
      Result<ContextDescription> described =
          describe_open_file(opened.fd.get(), context, current.record.legacy_repository, 0);
      if (!described) return described.failure();
      current.still = described.value();
      break;
    }
    case ContextRecord::Kind::unreadable: {
      // Its version says plainly that nobody knows where it came from.
      OpenResult opened = open_regular_file(context, static_cast<std::uintmax_t>(-1));
      if (!opened.ok()) return fail(opened.error, opened.error_number);
      Result<ContextDescription> described = describe_open_file(opened.fd.get(), context, "", 0);
      if (!described) return described.failure();
      // `still` stays unset here, so the record written before the swap says nothing of these
      // bytes; their version alone carries this description.
      current.version_record = context_record_text({described.value()});
      break;
    }
    case ContextRecord::Kind::described: {
      std::string ignored;
      current.element = describing_element(current.record, context, &ignored);
      if (current.element) {
        // Narrows the record to the one element that fits. A save killed around its rename leaves
        // a record of two contents, and the version should keep the one that is its own.
        current.version_record = context_record_text({*current.element});
        current.still = current.element;
      } else {
        // Describing other bytes, it goes on describing none.
        current.version_record = context_record_text(current.record.contexts);
      }
      break;
    }
  }
  return current;
}

// The next free number, after every one taken.
Result<std::uint64_t> next_number(const fs::path& agent_dir) {
  // Gaps are not filled: with 3 and 7 kept, the next number is 8. With none kept it is 1. Once the
  // highest version is gone its number can come back: after dropping 7, the next is 4.
  KeptEntries entries = kept_entries(agent_dir);
  // A listing cut short by an error may miss the highest number, so no number is derived from it.
  if (!entries.error.empty()) return fail(entries.error);
  const std::uint64_t last = entries.numbers.empty() ? 0 : entries.numbers.back();
  if (last >= kMaxVersionNumber) {
    return fail(fmt::format("{} holds version {}, the last number a version can have; drop-version or "
                            "clear-psyche makes room",
                            kept_dir_in(agent_dir).string(), last));
  }
  return last + 1;
}

// Gives the whole directory `incoming` the next free number.
Result<std::uint64_t> number_version(const fs::path& agent_dir, const fs::path& incoming) {
  for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
    // Read again on each attempt, so that a number taken since the last listing is counted.
    Result<std::uint64_t> next = next_number(agent_dir);
    if (!next) return next;
    const fs::path target = kept_version_dir_in(agent_dir, next.value());
    // The rename publishes the version in one step, so a reader sees it whole or not at all. It
    // fails on a directory that holds something, which keeps an existing version from being
    // overwritten.
    if (::rename(incoming.c_str(), target.c_str()) == 0) return next;
    // These two errors mean that the number is taken, and the loop tries again. Any other error
    // would not go away by choosing another number.
    if (errno != EEXIST && errno != ENOTEMPTY) return fail(io_error("rename", incoming, errno), errno);
  }
  return fail(io_error("rename", incoming, EEXIST), EEXIST);
}

// Moves the legacy previous/ into the history as its newest version.
Result<void> adopt_previous(const fs::path& agent_dir) {
  const fs::path previous = previous_dir_in(agent_dir);
  struct stat info {};
  // No previous/ is the usual case once it has been adopted, so there is nothing to do.
  if (::lstat(previous.c_str(), &info) != 0) return {};
  // lstat does not follow links, so a link to a directory is refused here as well.
  if (!S_ISDIR(info.st_mode)) return fail(fmt::format("{} is not a directory; move it away", previous.string()));
  struct stat context {};
  if (::lstat(context_file_in(previous).c_str(), &context) != 0) {
    // Nothing kept in it: nothing to move.
    std::error_code ec;
    fs::remove_all(previous, ec);
    return {};
  }
  if (Result<void> made = make_directory(kept_dir_in(agent_dir)); !made) return made;
  // The directory itself becomes the version: its context and any record beside it move together,
  // with nothing copied.
  Result<std::uint64_t> numbered = number_version(agent_dir, previous);
  if (!numbered) return numbered.failure();
  return {};
}

// Step 3 of a save: the current context, made whole as a version, then numbered.
Result<std::optional<std::uint64_t>> keep_current(const fs::path& agent_dir, const Current& current) {
  // Success without a number: the caller then has nothing to undo and no group to trim.
  if (!current.present) return std::optional<std::uint64_t>();
  const fs::path kept = kept_dir_in(agent_dir);
  if (Result<void> made = make_directory(kept); !made) return made.failure();
  std::string pattern = (kept / (std::string(kIncomingPrefix) + "XXXXXX")).string();
  // Made inside kept/, so that giving it a number later is a rename within one directory.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(io_error("create a directory in", kept, errno), errno);
  const fs::path incoming = pattern;
  // Until it has a number, the directory is of no use to anyone, so each failure below removes it
  // and passes its own error on.
  const auto give_up = [&](Failure failure) {
    std::error_code ignored;
    fs::remove_all(incoming, ignored);
    return failure;
  };
  // A hard link keeps the bytes without copying them, and the current context stays where it is.
  // The later swap puts another file under the current name, while the version's name goes on
  // leading to the old one. Writing into the context file in place would change the version too.
  if (::link(context_file_in(agent_dir).c_str(), context_file_in(incoming).c_str()) != 0) {
    return give_up(fail(io_error("link", context_file_in(agent_dir), errno), errno));
  }
  if (!current.version_record.empty()) {
    // Written before the version gets its number, so that no numbered version is seen still
    // waiting for its record.
    if (std::string error = write_file_atomic(saved_from_file_in(incoming), current.version_record); !error.empty()) {
      return give_up(fail(error));
    }
  }
  Result<std::uint64_t> numbered = number_version(agent_dir, incoming);
  if (!numbered) return give_up(numbered.failure());
  return std::optional<std::uint64_t>(numbered.value());
}

// The group a version's origin trims in: its repository, or one for every
// version nobody can attribute.
std::string group_of(const ContextOrigin& origin) {
  // The prefix keeps a repository that is itself called "unknown" apart from the group of versions
  // without a known origin: it becomes "known:unknown".
  return origin.kind == ContextOrigin::Kind::known ? "known:" + origin.repository : "unknown";
}

// Step 7: the group of version `added` keeps its newest `bound` versions.
void trim_group(const fs::path& agent_dir, std::uint64_t added, int bound, std::vector<std::string>* warnings) {
  // Listed afresh, because the version just added has to be counted. Groups of other origins are
  // left as they are, however long.
  const HistoryListing listing = list_history_in(agent_dir);
  const auto joined = std::find_if(listing.versions.begin(), listing.versions.end(),
                                   [&](const ContextVersionInfo& v) { return v.number == added; });
  if (joined == listing.versions.end()) return;
  const std::string group = group_of(joined->origin);
  // Filled in the listing's ascending order, so the oldest versions come first.
  std::vector<std::uint64_t> same;
  for (const ContextVersionInfo& v : listing.versions) {
    if (group_of(v.origin) == group) same.push_back(v.number);
  }
  const std::size_t keep = static_cast<std::size_t>(bound);
  // With versions 1, 2, 4, 6 and 9 in the group and a bound of 3, i runs over 0 and 1, and
  // versions 1 and 2 go. Written as a sum because same.size() - keep, being unsigned, would wrap
  // around when the group is smaller than its bound.
  for (std::size_t i = 0; i + keep < same.size(); ++i) {
    if (Result<void> removed = remove_version_dir(agent_dir, kept_version_dir_in(agent_dir, same[i])); !removed) {
      // The save itself stands: the history is only longer than its bound.
      warnings->push_back(fmt::format("{}; version {} stays in the history, beyond its bound of {}, until a later save "
                                      "removes it",
                                      removed.error(), same[i], bound));
    }
  }
}

// What the shared steps hand on: the context as it was found, and the number it was given, empty
// if there was none to keep.
struct Joined {
  Current current;
  std::optional<std::uint64_t> number;
};

// Steps 2 and 3, shared by a save and a restore: sweep, adopt previous/,
// keep the current context as a version.
Result<Joined> current_joins_history(const fs::path& agent_dir) {
  sweep_leftovers(agent_dir);
  // Looked at before anything is moved, so a context that cannot be read ends the operation with
  // previous/ still in place.
  Result<Current> current = look_at_current(agent_dir);
  if (!current) return current.failure();
  Joined joined;
  joined.current = std::move(current.value());
  // Before the current context, so that numbers follow age: with 1 and 2 kept, previous/ becomes 3
  // and the current context 4.
  if (Result<void> adopted = adopt_previous(agent_dir); !adopted) return adopted.failure();
  Result<std::optional<std::uint64_t>> kept = keep_current(agent_dir, joined.current);
  if (!kept) return kept.failure();
  joined.number = kept.value();
  return joined;
}

// Undoes step 3 when a later step fails: the current context stays where it
// is, so its version is only a copy.
void forget_version(const fs::path& agent_dir, const std::optional<std::uint64_t>& number) {
  // Takes back the current context's version alone; a previous/ adopted in the same run stays in
  // the history. The rmdir fails on a directory that still holds something, so other versions are
  // not touched by it.
  if (!number) return;
  (void)remove_version_dir(agent_dir, kept_version_dir_in(agent_dir, *number));
  ::rmdir(kept_dir_in(agent_dir).c_str());  // made for it alone, perhaps
}

// Replaces the whole record at once, so a reader finds the old list or the new one, not a part of
// either.
Result<void> write_record(const fs::path& agent_dir, const std::vector<ContextDescription>& contexts) {
  if (std::string error = write_file_atomic(saved_from_file_in(agent_dir), context_record_text(contexts)); !error.empty()) {
    return fail(std::move(error));
  }
  return {};
}

// The new content comes first. The current one follows if it could be described; otherwise the
// list holds the new one alone.
std::vector<ContextDescription> with_current(ContextDescription first, const Current& current) {
  std::vector<ContextDescription> contexts{std::move(first)};
  if (current.still) contexts.push_back(*current.still);
  return contexts;
}

}  // namespace

std::optional<std::uint64_t> parse_version_number(std::string_view text) {
  std::uint64_t number = 0;
  // Zero and leading zeros are refused so that a version has one spelling: "7" is a number, "07"
  // is not.
  if (text.empty() || text.front() == '0') return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The loop above has left nothing but digits, so what can still fail is size: a number past 64
  // bits sets ec, and a smaller one may still exceed kMaxVersionNumber.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size() || number > kMaxVersionNumber) return std::nullopt;
  return number;
}

// An unset variable keeps the default without a word. One that is set but unusable keeps it too,
// with a warning, so a typing mistake does not stop a save.
KeepBound keep_bound_from(const char* value) {
  KeepBound bound;
  if (value == nullptr) return bound;
  const std::string_view text(value);
  int number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text has to be the number: "5x" stops short of the end, and "+5" or " 5" does not
  // parse. A 0 is refused, so the bound leaves at least one version.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || number < 1 || number > kMaxKeepVersions) {
    bound.warning = fmt::format("{}={} is not a whole number from 1 to {}; keeping the newest {} versions per repository",
                                kKeepVersionsVariable, text, kMaxKeepVersions, kDefaultKeepVersions);
    return bound;
  }
  bound.versions = number;
  return bound;
}

fs::path version_directory(const fs::path& agent_dir, const ContextVersion& version) {
  switch (version.which) {
    case ContextVersion::Which::previous: {
      const fs::path previous = previous_dir_in(agent_dir);
      struct stat info {};
      // As long as previous/ exists it stands for the newest version, which is the place
      // adopt_previous would give it; after that, the highest number does.
      if (::lstat(previous.c_str(), &info) == 0) return previous;
      const KeptEntries entries = kept_entries(agent_dir);
      // With no version at all this is a path where nothing exists, so whoever opens it finds out
      // there.
      return entries.numbers.empty() ? previous : kept_version_dir_in(agent_dir, entries.numbers.back());
    }
    case ContextVersion::Which::kept: return kept_version_dir_in(agent_dir, version.number);
    case ContextVersion::Which::current: break;
  }
  // The agent's own directory is laid out like a version's, with the context and its record under
  // the same names, so callers can treat both alike.
  return agent_dir;
}

std::string version_words(const ContextVersion& version) {
  switch (version.which) {
    case ContextVersion::Which::previous: return "previous context";
    case ContextVersion::Which::kept: return fmt::format("version {}", version.number);
    case ContextVersion::Which::current: break;
  }
  // Empty for the current context, which needs no words to tell it from the others.
  return {};
}

HistoryListing list_history_in(const fs::path& agent_dir, VersionOrigins origins) {
  HistoryListing listing;
  KeptEntries entries = kept_entries(agent_dir);
  listing.warnings = std::move(entries.warnings);
  listing.error = std::move(entries.error);
  // A read error does not empty the listing: versions found before it are still listed, with the
  // error beside them.
  for (const std::uint64_t number : entries.numbers) {
    const fs::path dir = kept_version_dir_in(agent_dir, number);
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) continue;  // dropped meanwhile
    // A link ends up here too: it keeps its number taken but is not listed as a version.
    if (!S_ISDIR(info.st_mode)) {
      listing.warnings.push_back(fmt::format("skipping {}: not a directory", dir.string()));
      continue;
    }
    struct stat context {};
    if (::stat(context_file_in(dir).c_str(), &context) != 0 || !S_ISREG(context.st_mode)) {
      listing.warnings.push_back(fmt::format("skipping {}: it holds no context file", dir.string()));
      continue;
    }
    // Reading origins means opening a record per version, so a caller that needs just numbers and
    // sizes can leave it out; the origin is then a default one, not a finding.
    listing.versions.push_back({number, origins == VersionOrigins::read ? read_context_origin(dir) : ContextOrigin{},
                                static_cast<std::uintmax_t>(context.st_size)});
  }
  return listing;
}

HistoryListing list_history(const ToolHome& home, std::string_view id) {
  // Checked before reading, so that a link does not lead the listing to some other directory. The
  // refusal arrives as the listing's error, with no versions.
  if (std::string error = link_below_home(home, home.kept_dir(id)); !error.empty()) {
    HistoryListing refused;
    refused.error = std::move(error);
    return refused;
  }
  return list_history_in(home.agent_dir(id));
}

Result<SaveDone> save_context(const ToolHome& home, std::string_view id, TempFile& temp,
                              const ContextDescription& described, const SaveRequest& request) {
  const fs::path agent_dir = home.agent_dir(id);
  // Held until the function returns, on the early returns as well. The checks come after it, so
  // what they find still holds against other holders of the lock.
  const ToolHomeLock lock(home);
  if (!lock.taken()) return lock.taken().failure();
  if (Result<void> clean = no_links(home, {agent_dir / ".", saved_from_file_in(agent_dir), kept_dir_in(agent_dir),
                                           previous_dir_in(agent_dir)});
      !clean) {
    return clean.failure();
  }
  SaveDone done;
  if (request.no_clobber) {
    struct stat info {};
    // lstat, so even a link that points nowhere counts as a context and is not replaced.
    if (::lstat(context_file_in(agent_dir).c_str(), &info) == 0) {
      done.existed = true;
      return done;
    }
    // Nothing is being replaced on this path, so no version is made, adopted or trimmed.
    sweep_leftovers(agent_dir);
    // The record first: killed before the context lands, it describes nothing there.
    if (Result<void> recorded = write_record(agent_dir, {described}); !recorded) return recorded.failure();
    // The name may have been taken since the check above; the exclusive commit notices that and
    // reports it as existing, not as an error.
    bool exists = false;
    if (std::string error = temp.commit_exclusive(&exists); !error.empty()) return fail(std::move(error));
    done.existed = exists;
    return done;
  }
  Result<Joined> joined = current_joins_history(agent_dir);
  if (!joined) return joined.failure();
  const Current& current = joined->current;
  // Tells the caller under which number the replaced context can be found again, and where it came
  // from.
  done.replaced = {joined->number, current.origin};
  // Step 4: a record that describes the new content and the current one,
  // so it is true whichever a kill leaves in place.
  if (Result<void> recorded = write_record(agent_dir, with_current(described, current)); !recorded) {
    forget_version(agent_dir, joined->number);
    return recorded.failure();
  }
  // The point of no return: before it, a failure takes the version back and the old context stays
  // current; after it, the save has succeeded.
  if (std::string error = temp.commit_replace(); !error.empty()) {
    forget_version(agent_dir, joined->number);
    return fail(std::move(error));
  }
  if (Result<void> recorded = write_record(agent_dir, {described}); !recorded) {
    // The record names both contents, the new one included: untidy, still true.
    done.warnings.push_back(recorded.error());
  }
  // Comes last, so a save that fails costs no old version. The group trimmed is that of the
  // replaced context, which is what joined the history, not that of the one being saved.
  if (joined->number) trim_group(agent_dir, *joined->number, request.keep_versions, &done.warnings);
  return done;
}

Result<RestoreDone> restore_version(const ToolHome& home, std::string_view id, std::uint64_t number,
                                    const std::string& repository, int keep_versions) {
  (void)repository;  // a restore keeps the version's own origin, whoever asks
  const fs::path agent_dir = home.agent_dir(id);
  const fs::path version = kept_version_dir_in(agent_dir, number);
  const ToolHomeLock lock(home);
  if (!lock.taken()) return lock.taken().failure();
  if (Result<void> clean = no_links(home, {agent_dir / ".", saved_from_file_in(agent_dir), kept_dir_in(agent_dir),
                                           previous_dir_in(agent_dir), version / "."});
      !clean) {
    return clean.failure();
  }
  struct stat info {};
  // Looks for the context file, not just the directory: a version without one has nothing to
  // restore and is reported as missing.
  if (::lstat(context_file_in(version).c_str(), &info) != 0) {
    return fail(fmt::format("{} has no version {}; `velk live list-versions {}` lists them", id, number, id), ENOENT);
  }
  const ContextRecord record = read_context_record(version);
  std::string ignored;
  // Empty unless the version's record describes the very bytes beside it; what is written back
  // after the swap depends on this.
  const std::optional<ContextDescription> element =
      record.kind == ContextRecord::Kind::described ? describing_element(record, context_file_in(version), &ignored)
                                                    : std::nullopt;
  // The current context joins before the restored version leaves, so it gets a number above it:
  // with 1, 2 and 3 kept, restoring 2 makes the current context 4 and leaves 1, 3 and 4.
  Result<Joined> joined = current_joins_history(agent_dir);
  if (!joined) return joined.failure();
  RestoreDone done;
  done.replaced = {joined->number, joined->current.origin};
  // As in a save: a record true of both contents while the file is swapped.
  std::vector<ContextDescription> both;
  if (element) both.push_back(*element);
  if (joined->current.still) both.push_back(*joined->current.still);
  if (Result<void> recorded = write_record(agent_dir, both); !recorded) {
    forget_version(agent_dir, joined->number);
    return recorded.failure();
  }
  // The version's own name stays until the swap is done, so a kill in between leaves its bytes
  // reachable.
  if (std::string error = link_replace(context_file_in(version), context_file_in(agent_dir)); !error.empty()) {
    forget_version(agent_dir, joined->number);
    return fail(std::move(error));
  }
  // The version's own record now stands beside its bytes; none if it had none.
  Result<void> final_record;
  if (element) {
    final_record = write_record(agent_dir, {*element});
  } else if (record.kind == ContextRecord::Kind::absent) {
    // The version had no record, so the one written for the swap has to go. Finding it gone
    // already is just as good.
    if (::unlink(saved_from_file_in(agent_dir).c_str()) != 0 && errno != ENOENT) {
      final_record = fail(io_error("remove", saved_from_file_in(agent_dir), errno), errno);
    }
  } else if (record.kind == ContextRecord::Kind::legacy) {
    // Put back word for word in the legacy form, just as the version carried it.
    if (std::string error = write_file_atomic(saved_from_file_in(agent_dir), record.legacy_repository); !error.empty()) {
      final_record = fail(std::move(error));
    }
  }
  if (!final_record) done.warnings.push_back(final_record.error());
  // Before the trim, so that the restored version does not use up a place within the bound.
  // Failing here is a warning, because the context has already been restored.
  if (Result<void> removed = remove_version_dir(agent_dir, version); !removed) done.warnings.push_back(removed.error());
  if (joined->number) trim_group(agent_dir, *joined->number, keep_versions, &done.warnings);
  return done;
}

Result<DropDone> drop_version(const ToolHome& home, std::string_view id, std::uint64_t number,
                              const std::string& repository, bool force) {
  const fs::path agent_dir = home.agent_dir(id);
  const fs::path version = kept_version_dir_in(agent_dir, number);
  const ToolHomeLock lock(home);
  if (!lock.taken()) return lock.taken().failure();
  if (Result<void> clean = no_links(home, {agent_dir / ".", kept_dir_in(agent_dir), version / "."}); !clean) {
    return clean.failure();
  }
  struct stat info {};
  // Asks for the directory alone, so a version that the listing skips for want of a context file
  // can still be dropped.
  if (::lstat(version.c_str(), &info) != 0) {
    return fail(fmt::format("{} has no version {}; `velk live list-versions {}` lists them", id, number, id), ENOENT);
  }
  DropDone done;
  done.origin = read_context_origin(version);
  // Holding back is not an error: `dropped` stays false, and the origin tells the caller why. A
  // version with no recorded origin belongs to no other repository and goes without force.
  if (!force && done.origin.kind != ContextOrigin::Kind::unrecorded && !saved_from_here(done.origin, repository)) {
    return done;
  }
  if (Result<void> removed = remove_version_dir(agent_dir, version); !removed) return removed.failure();
  done.dropped = true;
  return done;
}

// Looks at the current context first, then previous/, then the kept versions from oldest to
// newest, and returns the first origin that is not this repository. Places without a recorded
// origin do not count.
std::optional<ContextOrigin> saved_elsewhere(const fs::path& agent_dir, std::string_view repository) {
  std::vector<fs::path> versions{agent_dir, previous_dir_in(agent_dir)};
  for (const std::uint64_t number : kept_entries(agent_dir).numbers) versions.push_back(kept_version_dir_in(agent_dir, number));
  for (const fs::path& version : versions) {
    ContextOrigin origin = read_context_origin(version);
    if (origin.kind == ContextOrigin::Kind::unrecorded) continue;
    if (!saved_from_here(origin, repository)) return origin;
  }
  return std::nullopt;
}

std::string saved_elsewhere_words(std::string_view id, const ContextOrigin& elsewhere, std::string_view repository) {
  // Without a known origin there is no repository to name, so the reason it could not be read
  // takes its place.
  if (elsewhere.kind != ContextOrigin::Kind::known) {
    return fmt::format("the context of {} (or a version kept of it) is of unknown origin: {}", id, elsewhere.error);
  }
  return fmt::format("the context of {} (or a version kept of it) was saved from {}, not from this repository ({})", id,
                     elsewhere.repository, repository.empty() ? "unknown" : repository);
}

Result<void> remove_history(const fs::path& agent_dir, bool* removed) {
  *removed = false;
  for (const fs::path& dir : {previous_dir_in(agent_dir), kept_dir_in(agent_dir)}) {
    std::error_code ec;
    // remove_all removes a link itself, never what it points to.
    const std::uintmax_t count = fs::remove_all(dir, ec);
    if (ec) return fail(io_error("remove", dir, ec.value()), ec.value());
    *removed = *removed || count > 0;
  }
  return {};
}

std::string link_below_home(const ToolHome& home, const fs::path& path) {
  const fs::path relative = path.lexically_normal().lexically_relative(home.path().lexically_normal());
  // A path outside the tool home is not this check's concern and passes. The home itself may be a
  // link too, since the walk starts below it.
  if (relative.empty() || *relative.begin() == "..") return {};
  fs::path walked = home.path();
  for (const fs::path& part : relative) {
    // A path given as "dir/." ends in an empty part once normalized, and the home itself comes out
    // as "."; neither names anything more to look at.
    if (part == "." || part.empty()) continue;
    walked /= part;
    struct stat info {};
    if (::lstat(walked.c_str(), &info) != 0) return {};  // nothing there yet: made as a directory of ours
    if (S_ISLNK(info.st_mode)) {
      return fmt::format("{} is a symbolic link; velk does not write through links below the tool home (remove it, "
                         "or move what it points to in its place)",
                         walked.string());
    }
  }
  return {};
}

}  // namespace velk
