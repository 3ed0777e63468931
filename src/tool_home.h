#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "file_lock.h"
#include "lock_order.h"
#include "result.h"

namespace velk {

// The tool home's layout: where each thing velk keeps for an agent lives
// below the tool home. Commands ask a ToolHome for a path rather than join
// one, so the layout is written once, here.

// The name of the context file in an agent's directory.
inline constexpr std::string_view kPsycheContextName = "live_context.md";
// The directory of every agent's directory, below the tool home.
inline constexpr std::string_view kPsycheAgentsDirName = "psyches/tracked/agents";
// The directory of the presence records, below the tool home.
inline constexpr std::string_view kPresenceDirName = "velkery";
// Contexts are private to their user, whatever the umask.
inline constexpr mode_t kPsycheContextMode = 0600;
// What an agent's directory keeps beside its context (context_record.h and
// context_history.h say what each is): the record of where a context was
// saved from, the history of versions saves replaced, and the one version
// velk kept before it kept a history (moved into the history by the next save).
inline constexpr std::string_view kSavedFromName = "saved_from";
inline constexpr std::string_view kPreviousDirName = "previous";
inline constexpr std::string_view kKeptDirName = "kept";

// The layout inside one agent's directory (or inside one of its versions,
// which holds a context and a saved_from as the agent's directory does).
// ToolHome asks these for an agent by id; context_history, which works on
// an agent's directory, asks them too.
inline std::filesystem::path context_file_in(const std::filesystem::path& version_dir) {
  return version_dir / kPsycheContextName;
}
inline std::filesystem::path saved_from_file_in(const std::filesystem::path& version_dir) {
  return version_dir / kSavedFromName;
}
inline std::filesystem::path previous_dir_in(const std::filesystem::path& agent_dir) {
  return agent_dir / kPreviousDirName;
}
inline std::filesystem::path kept_dir_in(const std::filesystem::path& agent_dir) { return agent_dir / kKeptDirName; }
// kept/<n>: the version kept aside as number `number`.
inline std::filesystem::path kept_version_dir_in(const std::filesystem::path& agent_dir, std::uint64_t number) {
  return kept_dir_in(agent_dir) / std::to_string(number);
}

class ToolHome {
 public:
  // `root` as KIV_HOME or $HOME/.kiv gives it; a relative one is taken from
  // the working directory, as any path is.
  explicit ToolHome(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& path() const { return root_; }
  // The directory of every agent's directory.
  std::filesystem::path agents_dir() const { return root_ / kPsycheAgentsDirName; }
  // The directory of agent `id` (a valid id), which holds its context.
  std::filesystem::path agent_dir(std::string_view id) const { return agents_dir() / std::string(id); }
  // The context file of `id` (a valid id).
  std::filesystem::path context_file(std::string_view id) const { return context_file_in(agent_dir(id)); }
  // The record of the repository the context of `id` was saved from.
  std::filesystem::path saved_from_file(std::string_view id) const { return saved_from_file_in(agent_dir(id)); }
  // The version of `id`'s context that velk before histories kept.
  std::filesystem::path previous_dir(std::string_view id) const { return previous_dir_in(agent_dir(id)); }
  // The directory of the versions of `id`'s context kept aside, and one of them.
  std::filesystem::path kept_dir(std::string_view id) const { return kept_dir_in(agent_dir(id)); }
  std::filesystem::path kept_version_dir(std::string_view id, std::uint64_t number) const {
    return kept_version_dir_in(agent_dir(id), number);
  }
  // The directory of the presence records.
  std::filesystem::path presence_root() const { return root_ / kPresenceDirName; }
  // The presence record (a directory) of `id`.
  std::filesystem::path presence_record(std::string_view id) const { return presence_root() / std::string(id); }

 private:
  std::filesystem::path root_;
};

// The tool-home lock: an exclusive lock on the tool home directory itself
// (a FileLock; links in the tool home's own path are followed), held for
// the object's scope. velk's writers of contexts, fork's link of a new
// context, forget --context's clearing, prune's last look and each removal
// of a stale presence record hold it. No lock file is made, and a tool home
// that does not exist is never created to take it: there is nothing in it
// to guard, and the lock is then taken holding nothing.
//
// Where a command holds a registry's lock too, that one comes first
// (lock_order.h): a RegistryUpdate cannot be started while one of these is
// in scope. Where the registry's directory is the tool home, this lock
// shares the update's hold.
class VELK_SCOPED_CAPABILITY ToolHomeLock {
 public:
  explicit ToolHomeLock(const ToolHome& home) VELK_ACQUIRE(tool_home_rank);
  ~ToolHomeLock() VELK_RELEASE();
  ToolHomeLock(const ToolHomeLock&) = delete;
  ToolHomeLock& operator=(const ToolHomeLock&) = delete;

  // Whether the lock was taken; when not, why ("cannot lock the tool home
  // <path>: <reason>"), and nothing is held.
  const Result<void>& taken() const { return taken_; }

  // How many tool-home locks are in scope in this process: what
  // RegistryUpdate checks at run time too, for a call the analysis cannot
  // follow (through a function pointer).
  static int held_in_process() { return held_; }

 private:
  FileLock lock_;
  Result<void> taken_;
  static inline int held_ = 0;
};

}  // namespace velk
