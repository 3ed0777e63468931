/*
 * Tells where a context file came from by holding it against the record beside it. Reading parses
 * the record's text into a ContextRecord, then origin_at stats the context and looks for an
 * element with the same size, inode and mtime, hashing the bytes only when that look fails.
 * Writing goes the other way: describe_open_file measures an open file and context_record_text
 * turns such descriptions into JSON that parse_context_record must accept. A record that cannot be
 * used becomes an unknown origin with a reason, while an absent record or context leaves the
 * origin unrecorded.
 */
#include "context_record.h"

#include <sodium.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <limits>
#include <nlohmann/json.hpp>

#include "descriptor_io.h"
#include "json_error.h"
#include "outside_input.h"
#include "tool_home.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDigestBytes = crypto_generichash_BYTES;  // 32: BLAKE2b-256
// One read's worth, so hashing takes the same memory however large the context is.
constexpr std::size_t kHashChunk = 64 * 1024;

// High nibble first, two digits a byte with leading zeros kept: 0x0e gives "0e". Digests are
// compared as strings, so this lowercase form has to agree with is_hex_digest.
std::string hex_of(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0xf];
  }
  return hex;
}

// crypto_generichash needs no sodium_init(): that only picks a faster
// implementation, and seeds a random source that may wait for entropy.
struct Hasher {
  // A null key of length 0 makes the digest depend on the bytes alone. BLAKE2b mixes the output
  // length into the hash, so another kDigestBytes would give unrelated digests, not longer or
  // shorter ones.
  Hasher() { crypto_generichash_init(&state, nullptr, 0, kDigestBytes); }
  void add(const void* bytes, std::size_t size) {
    crypto_generichash_update(&state, static_cast<const unsigned char*>(bytes), size);
  }
  // Finalizing ends the state: call this once, after the last add().
  std::string hex() {
    unsigned char digest[kDigestBytes];
    crypto_generichash_final(&state, digest, sizeof digest);
    return hex_of(digest, sizeof digest);
  }
  crypto_generichash_state state{};
};

// Widened before multiplying so the product is computed in 64 bits. A time before the epoch works
// too: tv_sec -1 with tv_nsec 999999999 gives -1.
std::int64_t mtime_ns_of(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// The digest of what `fd` holds from its start, and how many bytes that was.
Result<std::string> hash_open_file(int fd, const fs::path& file, std::uintmax_t* size) {
  // pread takes its own offset, so the descriptor's position neither matters nor moves. Short
  // reads are fine: the offset advances by what arrived, and only a read of 0 ends the loop.
  // `*size` is set on success alone.
  Hasher hasher;
  std::string buffer(kHashChunk, '\0');
  off_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    // A signal cut the read off before any data came; the offset is unchanged, so the same read is
    // tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(io_error("read", file, errno), errno);
    if (got == 0) break;
    hasher.add(buffer.data(), static_cast<std::size_t>(got));
    offset += got;
  }
  *size = static_cast<std::uintmax_t>(offset);
  return hasher.hex();
}

// Exactly 64 characters. Uppercase is refused because digests are matched as strings against
// hex_of's lowercase output, where "AB" would never equal "ab".
bool is_hex_digest(std::string_view text) {
  if (text.size() != kDigestBytes * 2) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// One element of "contexts", or the reason it is not one.
std::optional<ContextDescription> element_of(const rapidjson::Value& value, std::string* problem) {
  if (!value.IsObject()) {
    *problem = "an element of \"contexts\" is not an object";
    return std::nullopt;
  }
  ContextDescription described;
  // Null for a missing name, so the check below can test presence before type. Members with other
  // names are ignored.
  const auto member = [&](const char* name) -> const rapidjson::Value* {
    const auto it = value.FindMember(name);
    return it == value.MemberEnd() ? nullptr : &it->value;
  };
  const rapidjson::Value* repository = member("repository");
  const rapidjson::Value* saved_at = member("saved_at");
  const rapidjson::Value* size = member("size");
  const rapidjson::Value* digest = member("blake2b");
  const rapidjson::Value* inode = member("inode");
  const rapidjson::Value* mtime_ns = member("mtime_ns");
  // All fields are checked before any is taken, since RapidJSON's getters require a value of the
  // matching type. Size and inode must not be negative; the two times may be.
  if (repository == nullptr || !(repository->IsNull() || repository->IsString()) || saved_at == nullptr ||
      !saved_at->IsInt64() || size == nullptr || !size->IsUint64() || digest == nullptr || !digest->IsString() ||
      !is_hex_digest({digest->GetString(), digest->GetStringLength()}) || inode == nullptr || !inode->IsUint64() ||
      mtime_ns == nullptr || !mtime_ns->IsInt64()) {
    *problem = "an element of \"contexts\" lacks a field or has one of the wrong type";
    return std::nullopt;
  }
  // Null leaves the optional empty, which origin_at later reports as an unknown origin. The
  // explicit length keeps a string that holds a NUL whole.
  if (repository->IsString()) {
    described.repository = std::string(repository->GetString(), repository->GetStringLength());
    // An empty name is no repository: a record must say null for unknown.
    if (described.repository->empty()) described.repository.reset();
  }
  described.saved_at = saved_at->GetInt64();
  described.size = size->GetUint64();
  described.blake2b.assign(digest->GetString(), digest->GetStringLength());
  described.inode = inode->GetUint64();
  described.mtime_ns = mtime_ns->GetInt64();
  return described;
}

ContextRecord unreadable_record(std::string why) {
  ContextRecord record;
  record.kind = ContextRecord::Kind::unreadable;
  record.error = std::move(why);
  return record;
}

}  // namespace

std::int64_t unix_seconds(TimePoint time) {
  // duration_cast drops the fraction toward zero: 1.9 s becomes 1.
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::string blake2b_hex(std::string_view bytes) {
  // The same Hasher as hash_open_file uses; feeding the bytes in one piece or in chunks gives the
  // same digest.
  Hasher hasher;
  hasher.add(bytes.data(), bytes.size());
  return hasher.hex();
}

ContextRecord parse_context_record(std::string_view text) {
  // velk before records of bytes wrote the repository's path alone.
  if (!text.empty() && text.front() == '/') {
    // No file path can hold a NUL, so such text names no repository.
    if (text.find('\0') != std::string_view::npos) return unreadable_record("its record holds a NUL byte");
    ContextRecord record;
    record.kind = ContextRecord::Kind::legacy;
    record.legacy_repository = std::string(text);
    return record;
  }
  rapidjson::Document doc;
  // The length is passed because a string_view need not end in a NUL. The flag makes invalid UTF-8
  // inside strings a parse error.
  doc.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
  if (doc.HasParseError()) {
    return unreadable_record("its record is " + json_syntax_error(text, doc.GetParseError(), doc.GetErrorOffset()));
  }
  // FindMember may be called only on an object, so anything else gets an empty iterator; the
  // IsObject test below comes first and keeps that iterator from being compared.
  const auto contexts = doc.IsObject() ? doc.FindMember("contexts") : rapidjson::Value::ConstMemberIterator();
  if (!doc.IsObject() || contexts == doc.MemberEnd() || !contexts->value.IsArray()) {
    return unreadable_record("its record has no \"contexts\" list");
  }
  ContextRecord record;
  record.kind = ContextRecord::Kind::described;
  // One bad element makes the whole record unreadable, even if others are sound. An empty list is
  // accepted and then describes no context.
  for (const rapidjson::Value& value : contexts->value.GetArray()) {
    std::string problem;
    std::optional<ContextDescription> described = element_of(value, &problem);
    if (!described) return unreadable_record("its record is not one velk writes: " + problem);
    record.contexts.push_back(std::move(*described));
  }
  return record;
}

std::string context_record_text(const std::vector<ContextDescription>& contexts) {
  // Started as an array, so no contexts gives [] rather than null, which the parser would refuse.
  // The ordered type keeps the fields in the order they are set.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ContextDescription& c : contexts) {
    nlohmann::ordered_json element;
    element["repository"] = c.repository ? nlohmann::ordered_json(*c.repository) : nlohmann::ordered_json(nullptr);
    element["saved_at"] = c.saved_at;
    element["size"] = c.size;
    element["blake2b"] = c.blake2b;
    element["inode"] = c.inode;
    element["mtime_ns"] = c.mtime_ns;
    list.push_back(std::move(element));
  }
  nlohmann::ordered_json record;
  record["contexts"] = std::move(list);
  // dump() without an indent puts everything on one line, and line breaks inside strings are
  // escaped, so the final newline is the only one.
  return record.dump() + "\n";
}

namespace {

// A version directory reached through an open directory: <dir>/<name>,
// opened as dir_fd (AT_FDCWD with an empty dir: name is the path).
struct VersionDirAt {
  // The directory and name are borrowed, not copied: both must outlive this object. `dir` has to
  // be the path that dir_fd was opened from, because version_dir() reaches the same place by path.
  int dir_fd;
  const fs::path& dir;
  std::string_view name;

  // "agent" with "saved_from" gives "agent/saved_from"; an empty name gives "saved_from", relative
  // to dir_fd itself.
  std::string relative(std::string_view file) const {
    std::string path;
    path.reserve(name.size() + 1 + file.size());
    // As a path's `/` joins them: no separator after an empty name or one ending in '/'.
    path.append(name);
    if (!name.empty() && name.back() != '/') path += '/';
    path.append(file);
    return path;
  }
  fs::path version_dir() const { return dir.empty() ? fs::path(name) : dir / std::string(name); }
};

ContextRecord read_record_at(const VersionDirAt& at) {
  ReadResult read = read_regular_file_at(at.dir_fd, at.dir, at.relative(kSavedFromName), kMaxRecordBytes, Links::refuse);
  // No directory (or a file in its place) has no record either.
  if (read.missing() || read.error_number == ENOTDIR) return {};
  // Kept apart from absence: a link in the record's place makes the origin unknown, not
  // unrecorded.
  if (read.error_number == ELOOP) {
    return unreadable_record("its record " + saved_from_file_in(at.version_dir()).string() + " is a symbolic link");
  }
  if (!read.ok()) return unreadable_record(std::move(read.error));
  return parse_context_record(read.bytes);
}

}  // namespace

ContextRecord read_context_record(const fs::path& version_dir) {
  // Held in a local because VersionDirAt keeps only a view of it.
  const std::string name = version_dir.string();
  return read_record_at({AT_FDCWD, {}, name});
}

Result<ContextDescription> describe_open_file(int fd, const fs::path& file, std::string_view repository,
                                              std::int64_t saved_at) {
  struct stat info {};
  // Stat before hashing: if a write during the read moves the mtime, the recorded one is already
  // old, so a later look fails and the digest decides.
  if (::fstat(fd, &info) != 0) return fail(io_error("read", file, errno), errno);
  ContextDescription described;
  if (!repository.empty()) described.repository = std::string(repository);
  described.saved_at = saved_at;
  // The size is the count of bytes hashed, not st_size, so size and digest describe the same bytes
  // even if the file grows meanwhile.
  Result<std::string> digest = hash_open_file(fd, file, &described.size);
  if (!digest) return digest.failure();
  described.blake2b = std::move(digest.value());
  described.inode = info.st_ino;
  described.mtime_ns = mtime_ns_of(info);
  return described;
}

namespace {

// describing_element, the context already looked at (`info`); `context`
// gives its path, built only to read it or to say what failed.
template <typename ContextPath>
std::optional<ContextDescription> describing_seen(const ContextRecord& record, const struct stat& info,
                                                  const ContextPath& context, std::string* error) {
  const auto size = static_cast<std::uintmax_t>(info.st_size);
  bool size_matches = false;
  // Size is the first gate, then inode and mtime together; the first element to pass wins. For a
  // 5-byte context, an element of size 999 is skipped outright. If none has the size, no digest
  // could match either, and the file is not read.
  for (const ContextDescription& c : record.contexts) {
    if (c.size != size) continue;
    size_matches = true;
    if (c.inode == info.st_ino && c.mtime_ns == mtime_ns_of(info)) return c;
  }
  if (!size_matches) {
    *error = "its record describes other content (of another size)";
    return std::nullopt;
  }
  // The look differs (a copy, a restore from a backup): the bytes decide.
  const fs::path file = context();
  // No size limit here, unlike for the record: a context may be as large as it likes.
  OpenResult opened = open_regular_file(file, std::numeric_limits<std::uintmax_t>::max());
  if (!opened.ok()) {
    *error = opened.error;
    return std::nullopt;
  }
  std::uintmax_t hashed = 0;
  Result<std::string> digest = hash_open_file(opened.fd.get(), file, &hashed);
  if (!digest) {
    *error = digest.error();
    return std::nullopt;
  }
  // The file was opened anew by path and may have changed since the look, so the size compared is
  // the count just hashed, not the earlier st_size.
  for (const ContextDescription& c : record.contexts) {
    if (c.size == hashed && c.blake2b == digest.value()) return c;
  }
  *error = "its record describes other content";
  return std::nullopt;
}

// The record first: with none there is nothing to attribute, whatever the
// context, so a directory without one costs a single look. Then the context,
// looked at once, for the record's elements to be held against.
ContextOrigin origin_at(const VersionDirAt& at) {
  ContextOrigin origin;
  const ContextRecord record = read_record_at(at);
  if (record.kind == ContextRecord::Kind::absent) return origin;
  const std::string context = at.relative(kPsycheContextName);
  struct stat info {};
  // Flags of 0 follow a symbolic link, so a linked context is judged by its target, whereas a
  // linked record is refused.
  const bool seen = ::fstatat(at.dir_fd, context.c_str(), &info, 0) == 0;
  // Saved at once, as later calls may overwrite errno.
  const int look_error = seen ? 0 : errno;
  // No context: nothing to attribute.
  if (!seen && (look_error == ENOENT || look_error == ENOTDIR)) return origin;
  // Legacy and unreadable records are settled without the context's bytes, so for them a failed
  // look other than a missing file does not matter.
  switch (record.kind) {
    case ContextRecord::Kind::absent: return origin;
    case ContextRecord::Kind::legacy:
      origin.kind = ContextOrigin::Kind::known;
      origin.repository = record.legacy_repository;
      return origin;
    case ContextRecord::Kind::unreadable:
      origin.kind = ContextOrigin::Kind::unknown;
      origin.error = record.error;
      return origin;
    case ContextRecord::Kind::described: break;
  }
  // A path is built only if the bytes must be read or an error must name the file.
  const auto context_path = [&] { return context_file_in(at.version_dir()); };
  std::string error;
  std::optional<ContextDescription> element;
  if (seen) {
    element = describing_seen(record, info, context_path, &error);
  } else {
    error = io_error("read", context_path(), look_error);
  }
  origin.kind = ContextOrigin::Kind::unknown;
  if (!element) {
    origin.error = error;
    return origin;
  }
  // Set before the repository is checked, so an origin can be unknown and still carry the time it
  // was saved.
  origin.saved_at = element->saved_at;
  if (!element->repository) {
    origin.error = "it was saved from a working directory that no longer existed";
    return origin;
  }
  origin.kind = ContextOrigin::Kind::known;
  origin.repository = *element->repository;
  return origin;
}

}  // namespace

std::optional<ContextDescription> describing_element(const ContextRecord& record, const fs::path& context,
                                                     std::string* error) {
  struct stat info {};
  // stat follows links. The record's kind is not consulted: one without contexts, such as a legacy
  // record, ends with the "another size" message.
  if (::stat(context.c_str(), &info) != 0) {
    *error = io_error("read", context, errno);
    return std::nullopt;
  }
  return describing_seen(record, info, [&] { return context; }, error);
}

ContextOrigin read_context_origin(const fs::path& version_dir) {
  const std::string name = version_dir.string();
  return origin_at({AT_FDCWD, {}, name});
}

ContextOrigin read_context_origin_at(int dir_fd, const fs::path& dir, std::string_view name) {
  // Here `dir` does more than name files in messages: when the look differs, the context is opened
  // through <dir>/<name>, not through dir_fd.
  return origin_at({dir_fd, dir, name});
}

std::string origin_words(const ContextOrigin& origin) {
  switch (origin.kind) {
    case ContextOrigin::Kind::known: return origin.repository;
    case ContextOrigin::Kind::unknown: return fmt::format("an unknown origin ({})", origin.error);
    case ContextOrigin::Kind::unrecorded: break;
  }
  return "no record";
}

bool saved_from_here(const ContextOrigin& origin, std::string_view repository) {
  // An exact string comparison: "/repo/a" and "/repo/a/" do not match. An empty `repository`
  // matches nothing.
  return origin.kind == ContextOrigin::Kind::known && !repository.empty() && origin.repository == repository;
}

}  // namespace velk
