#pragma once

// Reading a help page back in the unit tests: the terms of one of its
// sections, as the help and the reference tests compare them.

#include <sstream>
#include <string>
#include <vector>

namespace velk::help_page_test {

// The terms of the section headed "<title>:", whose rows read
// "  TERM  text": a term may hold single spaces ("-C <dir>"), so it ends at
// two spaces, or at the line's end when the text is wrapped below it. Lines
// indented further carry wrapped text; the section ends at the first line
// that is not indented.
inline std::vector<std::string> help_section_terms(const std::string& page, const std::string& title) {
  std::vector<std::string> terms;
  bool inside = false;
  std::istringstream in(page);
  for (std::string line; std::getline(in, line);) {
    if (inside && (line.empty() || line[0] != ' ')) break;
    if (inside && line.size() > 2 && line[2] != ' ') terms.push_back(line.substr(2, line.find("  ", 2) - 2));
    if (line == title + ":") inside = true;
  }
  return terms;
}

}  // namespace velk::help_page_test
