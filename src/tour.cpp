/*
 * Keeps the tour as one table of commands with optional remarks and renders it as text.
 * tour_lines() formats the table and tour_markdown() wraps those lines in a fenced shell block, so
 * both show the same steps. Order matters: later steps name the bea and cyd that earlier forks
 * create.
 */
#include "tour.h"

#include <algorithm>
#include <fmt/format.h>

namespace velk {

const std::vector<TourStep>& tour_steps() {
  // Built on the first call and shared by later ones; the views point at string literals, so no
  // text is copied.
  static const std::vector<TourStep> steps{
      {R"sh(export KIV_HOME=$(mktemp -d) && cd "$(mktemp -d)")sh", "a scratch tool home and repository"},
      {R"(velk live context-save ada "Fixing the parser; next: the lexer.")", ""},
      {R"(velk live context-save ada "Parser fixed; next: the lexer.")", "the context it replaces is kept"},
      {"velk live list-versions ada", "kept by number: psyche-download --at 1 ada prints it"},
      {"velk live fork ada bea", "bea starts from ada's context; this registry lists bea"},
      {"velk live list --all", "who runs here: bea is listed, not running"},
      {"velk live pick-spec", "what a picker offers when work resumes here"},
      {"velk live clear-psyche bea", ""},
      {"velk live prune --expire now", "forgets bea, which left nothing behind (an agent active within the hour is kept)"},
      {"velk live fork ada cyd", ""},
      {"velk live forget --context cyd", "forgets cyd and clears its context"},
      {"velk live forget cyd", "refused, exit 1: a code for scripts, a sentence for people"},
  };
  return steps;
}

std::vector<std::string> tour_lines() {
  const std::vector<TourStep>& steps = tour_steps();
  // Comments line up after the longest command that has one beside it.
  std::size_t width = 0;
  for (const TourStep& step : steps) {
    // The second step's 64 characters are skipped, having no comment; the third's 59 set the
    // width.
    if (!step.comment.empty()) width = std::max(width, step.command.size());
  }
  std::vector<std::string> lines;
  for (const TourStep& step : steps) {
    // A command without a comment is not padded, so its line has no trailing spaces.
    lines.push_back(step.comment.empty() ? std::string(step.command)
                                         : fmt::format("{:<{}}  # {}", step.command, width, step.comment));
  }
  return lines;
}

std::string tour_markdown() {
  std::string out = "```sh\n";
  for (const std::string& line : tour_lines()) out += line + "\n";
  return out + "```\n";
}

}  // namespace velk
