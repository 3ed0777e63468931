// Writes velk's shell completions or man page, made from its command table,
// for the build to install: velk_docs <bash|zsh|fish|man> <output file>.

#include <cstdio>
#include <fmt/format.h>
#include <string>
#include <string_view>

#include "command_table.h"
#include "completion_scripts.h"
#include "man_page.h"
#include "temp_file.h"

#ifndef VELK_VERSION
#define VELK_VERSION "0.0.0"
#endif
#ifndef VELK_RELEASE_DATE
#define VELK_RELEASE_DATE "1970-01-01"
#endif

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: velk_docs <bash|zsh|fish|man> <output file>\n", stderr);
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
    text = velk::man_page(root, VELK_VERSION, VELK_RELEASE_DATE);
  } else {
    std::fputs(fmt::format("velk_docs: unknown kind '{}' (bash, zsh, fish or man)\n", kind).c_str(), stderr);
    return 2;
  }
  const std::string problem = velk::write_file_atomic(argv[2], text);
  if (!problem.empty()) {
    std::fputs(fmt::format("velk_docs: {}\n", problem).c_str(), stderr);
    return 1;
  }
  return 0;
}
