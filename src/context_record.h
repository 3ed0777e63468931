#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "time_text.h"

namespace velk {

// The record beside a context (`saved_from`), which says where the context
// came from by describing its bytes: one line of JSON
//   {"contexts":[{"repository":"/repo"|null,"saved_at":<Unix seconds>,
//                 "size":<bytes>,"blake2b":"<64 hex digits>",
//                 "inode":<n>,"mtime_ns":<n>}, ...]}
// An element describes a context when it has its size and either its inode
// and modification time (a look, no read) or its digest (read and hashed
// only when the look differs). A record that is a bare absolute path, as
// velk wrote before, names the repository of the context beside it.

// A record is outside input: a regular file, never followed, at most this.
inline constexpr std::uintmax_t kMaxRecordBytes = 64 * 1024;

// Where a context came from, as the saved_from beside it describes it.
struct ContextOrigin {
  enum class Kind { unrecorded, known, unknown };
  // unrecorded: no saved_from at all (a context written by hand or before records)
  // known:      the record describes these bytes; `repository` names where they were saved
  // unknown:    the record cannot be read, says repository null, or describes other bytes
  Kind kind = Kind::unrecorded;
  std::string repository;                // when known
  std::optional<std::int64_t> saved_at;  // Unix seconds, when the record says
  std::string error;                     // when unknown: why, as a sentence fragment for messages

  bool operator==(const ContextOrigin&) const = default;
};

// One content a record describes.
struct ContextDescription {
  std::optional<std::string> repository;  // nullopt: unknown, written as null
  std::int64_t saved_at = 0;
  std::uintmax_t size = 0;
  std::string blake2b;  // the BLAKE2b-256 digest of the bytes, 64 lowercase hex digits
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;

  bool operator==(const ContextDescription&) const = default;
};

// A record as read, before it is held against a context.
struct ContextRecord {
  enum class Kind { absent, legacy, described, unreadable };
  Kind kind = Kind::absent;
  std::string legacy_repository;              // Kind::legacy: the path it names
  std::vector<ContextDescription> contexts;   // Kind::described
  std::string error;                          // Kind::unreadable: why, a sentence fragment
};

// The record in `version_dir` (an agent's directory or one of its kept/<n>/).
ContextRecord read_context_record(const std::filesystem::path& version_dir);

// The record's text for `contexts`: one line of JSON, newline-terminated.
std::string context_record_text(const std::vector<ContextDescription>& contexts);

// Parses a record's text (for read_context_record and its tests).
ContextRecord parse_context_record(std::string_view text);

// Describes the file open as `fd` (read from its start): size, digest,
// inode and modification time, with `repository` (empty: unknown) and
// `saved_at`. The error names `file`.
Result<ContextDescription> describe_open_file(int fd, const std::filesystem::path& file, std::string_view repository,
                                              std::int64_t saved_at);

// `time` as a record's saved_at: whole Unix seconds.
std::int64_t unix_seconds(TimePoint time);

// The digest of `bytes` as describe_open_file writes it.
std::string blake2b_hex(std::string_view bytes);

// The element of `record` that describes the context file `context`
// (followed when a link), or nullopt; `*error` says why none does.
std::optional<ContextDescription> describing_element(const ContextRecord& record, const std::filesystem::path& context,
                                                     std::string* error);

// The origin of the context file in `version_dir` (an agent's directory or
// one of its kept/<n>/), reading the context only when the cheap look
// (size, inode, mtime_ns) does not match. No context: unrecorded.
ContextOrigin read_context_origin(const std::filesystem::path& version_dir);

// read_context_origin of <dir>/<name>, with `dir` open as `dir_fd`: what a
// command asking about many agents of one directory calls, each agent's
// files reached from the directory rather than from the root again.
ContextOrigin read_context_origin_at(int dir_fd, const std::filesystem::path& dir, std::string_view name);

// How messages name an origin: "/repo", "an unknown origin (<why>)", "no record".
std::string origin_words(const ContextOrigin& origin);

// Whether a context of `origin` counts as saved from `repository`: known
// and naming it. Unknown and unrecorded never match.
bool saved_from_here(const ContextOrigin& origin, std::string_view repository);

}  // namespace velk
