/*
 * Words the two-line advice after a golden mismatch; rerecord_advice joins the command word by
 * word, passing the tool, binary and check name through shell_quoted.
 */
#include "rerecord_advice.h"

#include <fmt/format.h>

#include "golden_mode.h"
#include "replay.h"

namespace golden {

namespace fs = std::filesystem;

fs::path path_as_seen_from(const fs::path& file, const fs::path& dir) {
  const fs::path relative = file.lexically_relative(dir);
  // For "/p/a.stdout" seen from "" the relative form is empty, and from "/q" it starts with "..";
  // both fall back to the path as given.
  if (relative.empty() || *relative.begin() == "..") return file;
  return relative;
}

std::string rerecord_advice(const RerecordGiven& given) {
  std::string command = fmt::format("{}=1", kUpdateVariable);
  if (given.velk_binary) {
    // An empty one names no tool, so there is nothing to make absolute.
    const fs::path tool = given.velk_binary->empty() ? fs::path() : given.suite_dir / *given.velk_binary;
    command += fmt::format(" VELK_BINARY={}", shell_quoted(tool.lexically_normal().string()));
  }
  command += fmt::format(" {} --exact {}", shell_quoted(given.suite_binary.string()), shell_quoted(given.check));
  return fmt::format("golden file: {}\nif the tool is right, re-record it: {}",
                     path_as_seen_from(given.golden_file, given.suite_dir).string(), command);
}

}  // namespace golden
