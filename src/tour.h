#pragma once

// The tour of velk live: one list of real commands, from which both the man
// page's EXAMPLES and the tour in README.md are made, so they cannot drift.

#include <string>
#include <string_view>
#include <vector>

namespace velk {

struct TourStep {
  std::string_view command;  // as typed in a shell
  std::string_view comment;  // what it shows; may be empty
};

// The steps, in order: each runs as given, one after the other, in a fresh
// tool home and directory that the first sets up.
const std::vector<TourStep>& tour_steps();

// The steps as a shell block for markdown: ```sh, one command a line with its
// comment after `#`, the comments aligned, then ```.
std::string tour_markdown();

// The same lines, unaligned widths aside, as the man page shows them.
std::vector<std::string> tour_lines();

}  // namespace velk
