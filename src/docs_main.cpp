// Writes velk's shell completions, man page, the reference part of
// docs/velk.md, made from its command table, or README.md's tour, made from
// the tour the man page's EXAMPLES show: velk_docs <kind> <output file>.
// The build installs the first four; scripts/refresh-docs puts the last two
// into the committed pages, and a test says when a page is stale.

#include <cstdio>
#include <fmt/format.h>
#include <string>
#include <string_view>

#include "command_table.h"
#include "completion_scripts.h"
#include "man_page.h"
#include "markdown_reference.h"
#include "temp_file.h"
#include "tour.h"
#include "velk_version.h"

#ifndef VELK_RELEASE_DATE
#define VELK_RELEASE_DATE "1970-01-01"
#endif

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: velk_docs <bash|zsh|fish|man|markdown|tour> <output file>\n", stderr);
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
  } else if (kind == "tour") {
    text = velk::tour_markdown();
  } else {
    std::fputs(fmt::format("velk_docs: unknown kind '{}' (bash, zsh, fish, man, markdown or tour)\n", kind).c_str(), stderr);
    return 2;
  }
  const std::string problem = velk::write_file_atomic(argv[2], text);
  if (!problem.empty()) {
    std::fputs(fmt::format("velk_docs: {}\n", problem).c_str(), stderr);
    return 1;
  }
  return 0;
}
