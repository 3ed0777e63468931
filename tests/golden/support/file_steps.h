#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace golden {

// The whole content of `file`, or the reason it could not be read.
struct FileRead {
  std::string bytes;
  std::string error;  // empty on success: "No such file or directory (os error 2)"
  bool ok() const { return error.empty(); }
};
FileRead try_read_file(const std::filesystem::path& file);

// File steps of the checks. Each throws CheckFailure carrying the file
// system's error and the path. Those that make a path in a sandbox are done
// whole before an interrupt of the suite removes the sandbox (see cleanup.h).

// Creates `dir` with every missing parent; an existing directory is fine.
void make_directories(const std::filesystem::path& dir);

// Writes `bytes` as the whole content of `file`, creating or replacing it.
void write_file(const std::filesystem::path& file, std::string_view bytes);

// Replaces the whole content of `file` with `bytes` (mode 0644) through a
// temp file beside it and a rename, so no reader, and no interrupted run,
// ever sees half of it. The temp file is removed when a step fails.
void replace_file(const std::filesystem::path& file, std::string_view bytes);

// The whole content of `file` as bytes.
std::string read_file(const std::filesystem::path& file);

}  // namespace golden
