#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace golden {

// What a failure against a golden file needs to say how to accept the
// tool's new behaviour.
struct RerecordGiven {
  std::filesystem::path golden_file;   // absolute
  std::filesystem::path suite_dir;     // the suite's working directory
  std::filesystem::path suite_binary;  // absolute
  std::optional<std::string> velk_binary;  // VELK_BINARY as set, nullopt when unset
  std::string_view check;              // "golden_list_empty"
};

// `file` as a person at `dir` would name it: relative when it lies below
// `dir`, else absolute.
std::filesystem::path path_as_seen_from(const std::filesystem::path& file, const std::filesystem::path& dir);

// Two lines: the golden file, and the command that re-records it from the
// same tool by running that one check with GOLDEN_LIVE_UPDATE=1:
//   golden file: tests/golden/live/list_empty.stdout
//   if the tool is right, re-record it: GOLDEN_LIVE_UPDATE=1 VELK_BINARY=/x/velk /b/golden_live --exact golden_list_empty
// VELK_BINARY stands in the command when it was set (made absolute against
// `suite_dir`), so that the same tool is run; every word is quoted for a
// POSIX shell.
std::string rerecord_advice(const RerecordGiven& given);

}  // namespace golden
