#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "descriptor_io.h"
#include "file_lock.h"

namespace velk {

// A new agent's directory, built whole under a temporary name beside the
// others (`psyches/tracked/agents/.<id>.tmp.<random>/`) and then renamed
// into place, so a writer killed at any instant leaves no agent directory,
// neither empty nor half made. The temporary directory is locked (flock)
// while its builder lives; every new one first removes those whose lock is
// free (their builder is gone), never a living builder's, as TempFile does
// for files. Names starting with a dot are no agent ids, so no listing of
// agents ever shows one.
class NewAgentDirectory {
 public:
  // Creates the temporary directory for `agent_dir` (and the directories
  // above it). Check ok() before using it.
  explicit NewAgentDirectory(const std::filesystem::path& agent_dir);
  ~NewAgentDirectory();  // removes the temporary directory unless it was put in place
  NewAgentDirectory(const NewAgentDirectory&) = delete;
  NewAgentDirectory& operator=(const NewAgentDirectory&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }  // "cannot create directory <path>: <reason>"

  // Where the agent's file `name` is made before the directory is in place.
  std::filesystem::path file(std::string_view name) const { return temp_ / std::string(name); }
  // The directory itself, under its temporary name.
  const std::filesystem::path& path() const { return temp_; }

  // Puts the directory in place, never over anything: when a directory
  // stands there already (one a killed writer left empty, or one holding
  // other files), moves its files into it instead, `first` first and never
  // over an existing one, then the rest over what they replace: all of
  // them, or (a directory in the way of one) none. Returns empty with
  // `*exists` set, nothing moved, when `first` (or anything but a directory)
  // is there; else the error text, empty on success.
  [[nodiscard]] std::string commit(std::string_view first, bool* exists);

 private:
  std::string move_files_into_existing(std::string_view first, bool* exists);
  // The refusal when `in_place` cannot be replaced (`error`): nothing moved.
  std::string in_the_way(const std::filesystem::path& in_place, int error) const;

  std::filesystem::path target_;
  std::filesystem::path temp_;
  FileLock lock_;
  std::string error_;
  bool committed_ = false;
};

// Removes the temporary directories of builders of agent directories in
// `agents_dir` that are gone (their lock is free). Returns how many.
int remove_abandoned_agent_directories(const std::filesystem::path& agents_dir);

}  // namespace velk
