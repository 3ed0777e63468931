// Writes velk's shell completions, man page or the reference part of
// docs/velk.md, made from its command table: velk_docs <kind> <output file>.
// The build installs the first four; scripts/refresh-docs puts the last
// into the committed page, and a test says when that page is stale.

#include <cstdio>
#include <fmt/format.h>
#include <string>
#include <string_view>

#include "command_table.h"
#include "completion_scripts.h"
#include "man_page.h"
#include "markdown_reference.h"
#include "temp_file.h"
#include "velk_version.h"

#ifndef VELK_RELEASE_DATE
#define VELK_RELEASE_DATE "1970-01-01"
#endif

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: velk_docs <bash|zsh|fish|man|markdown> <output file>\n", stderr);
    return 2;
  }
  const std::string_view kind = argv[1];
  const velk::CommandSpec& root = velk::velk_command();
  std::string text;
  if (kind == "bash") {
    text = velk::bash_completion(root);
  } else if (kind == "zsh") {
    text = velk::zsh_completion(root);
  } else if (kind == "fish") {
    text = velk::fish_completion(root);
  } else if (kind == "man") {
    text = velk::man_page(root, velk::kVelkVersion, VELK_RELEASE_DATE);
  } else if (kind == "markdown") {
    text = velk::markdown_reference(root);
  } else {
    std::fputs(fmt::format("velk_docs: unknown kind '{}' (bash, zsh, fish, man or markdown)\n", kind).c_str(), stderr);
    return 2;
  }
  const std::string problem = velk::write_file_atomic(argv[2], text);
  if (!problem.empty()) {
    std::fputs(fmt::format("velk_docs: {}\n", problem).c_str(), stderr);
    return 1;
  }
  return 0;
}
