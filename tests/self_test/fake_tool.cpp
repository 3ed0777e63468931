/*
 * Builds the text of a shell script that plays the tool under test, from a fixed skeleton and a
 * table of named shell bodies. The skeleton picks a situation from the subcommand, the arguments
 * and the files present, and its placeholders are filled from the table, except for one that a
 * caller may override. Both public builders go through the same expansion, so a variant differs
 * from the correct script in that one body alone. Nothing here runs the script or writes it to
 * disk; callers get a string they own.
 */
#include "fake_tool.h"

#include <algorithm>
#include <iterator>
#include <fmt/format.h>
#include <stdexcept>

namespace self_test {

namespace {

struct Branch {
  // Must equal the text between the braces of a placeholder in the skeleton. A row without a
  // placeholder would pass is_fake_branch, yet replacing it would change nothing.
  std::string_view name;
  std::string_view body;
};

// What a correct velk answers in each situation the suite sets up.
constexpr Branch kCorrectBranches[] = {
    {"list", "echo 'No online live agents. Pass --all to include offline.' >&2; exit 0"},
    {"list_psyches", "echo 'No psyche agents.' >&2; exit 0"},
    {"pulse_wait", "echo \"Minimum pulse period is 60 seconds (got $3)\" >&2; exit 2"},
    {"clear_psyche", "exit 0"},
    {"context_save", "mkdir -p \"${context%/*}\" && printf '%s\\n' \"$4\" > \"$context\"; exit 0"},
    {"psyche_download_exists", "cat \"$context\"; exit 0"},
    {"psyche_download_none", "echo \"NO-CONTEXT:$3 no saved context\" >&2; exit 1"},
    {"fork_invalid_src", "echo \"INVALID_SRC:$3 is not an agent id\" >&2; exit 1"},
    {"fork_no_context", "echo \"NO_CONTEXT:$3 has no saved context\" >&2; exit 1"},
    {"pick_resolve", R"(echo '{"kind":"resolve","id":"../etc/passwd","error":"invalid agent id"}'; exit 0)"},
    {"pick_prompt_new",
     R"(echo '{"kind":"prompt-new","options":[{"label":"repo-bug-handler","description":"bugs"},)"
     R"({"label":"repo-feature-builder","description":"features"},{"label":"repo-reviewer","description":"reviews"}]}'; exit 0)"},
    {"pick_all_live", R"sh(echo '{"kind":"all-live","options":[{"label":"Fork doyle","description":"live (pid 1)"}]}'; exit 0)sh"},
    {"pick_three",
     R"(echo '{"kind":"pick","options":[{"label":"doyle","description":"3h ago"},)"
     R"({"label":"todlando","description":"1d ago"},{"label":"deployah","description":"5d ago"}]}'; exit 0)"},
    {"pick_auto", R"(echo '{"kind":"auto","id":"doyle"}'; exit 0)"},
    {"unknown", "echo \"error: unrecognized subcommand '$2'\" >&2; echo 'Usage: velk live <COMMAND>' >&2; exit 2"},
};

// The dispatch on the situation; each {name} stands for that branch's body.
constexpr std::string_view kSkeleton = R"sh(#!/bin/sh
if [ -n "$FAKE_VELK_LOG" ]; then
  printf '%s|%s|%s|%s|%s|%s\n' "$*" "$HOME" "$USERPROFILE" "$KIV_HOME" "$VELK_BINARY" "$(pwd -P)" >> "$FAKE_VELK_LOG"
fi
context="$KIV_HOME/psyches/tracked/agents/$3/live_context.md"
registry=.claude/LIVE_AGENT_IDS.json
case "$2" in
  list)
    {list}
    ;;
  list-psyches)
    {list_psyches}
    ;;
  pulse-wait)
    {pulse_wait}
    ;;
  clear-psyche)
    {clear_psyche}
    ;;
  context-save)
    {context_save}
    ;;
  psyche-download)
    if [ -f "$context" ]; then
      {psyche_download_exists}
    else
      {psyche_download_none}
    fi
    ;;
  fork)
    case "$3" in
      */*)
        {fork_invalid_src}
        ;;
      *)
        {fork_no_context}
        ;;
    esac
    ;;
  pick-spec)
    if [ "$3" = --resolve ]; then
      {pick_resolve}
    elif [ ! -f "$registry" ]; then
      {pick_prompt_new}
    elif [ -d "$KIV_HOME/velkery/doyle" ]; then
      {pick_all_live}
    elif grep -q todlando "$registry"; then
      {pick_three}
    else
      {pick_auto}
    fi
    ;;
  *)
    {unknown}
    ;;
esac
)sh";

// The returned view points into a string literal, so it stays valid for the whole program.
std::string_view correct_body(std::string_view name) {
  for (const Branch& branch : kCorrectBranches) {
    if (branch.name == name) return branch.body;
  }
  // A mismatch between skeleton and table is an error in this file, hence logic_error; a caller's
  // bad name gets invalid_argument instead.
  throw std::logic_error(fmt::format("the skeleton names an unknown branch '{}'", name));
}

// One pass over the skeleton, so a body is never searched for placeholders.
std::string script_with(std::string_view replaced, std::string_view replacement) {
  std::string script;
  std::size_t pos = 0;
  for (;;) {
    // Every '{' in the skeleton counts as a placeholder, so its own shell code has to write
    // $context: with braces, "context" would be looked up as a branch and throw.
    const std::size_t open = kSkeleton.find('{', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = kSkeleton.find('}', open);
    // For "{list}" with open at 4 and close at 9, this takes 4 characters from 5: "list".
    const std::string_view name = kSkeleton.substr(open + 1, close - open - 1);
    script.append(kSkeleton.substr(pos, open - pos));
    // Whole names are compared, so replacing "list" leaves "list_psyches" correct.
    script.append(name == replaced ? replacement : correct_body(name));
    pos = close + 1;
  }
  // The text after the last placeholder, which closes the outer case.
  script.append(kSkeleton.substr(pos));
  return script;
}

}  // namespace

bool is_fake_branch(std::string_view branch) {
  return std::any_of(std::begin(kCorrectBranches), std::end(kCorrectBranches),
                     [&](const Branch& b) { return b.name == branch; });
}

// No placeholder has an empty name, so nothing is replaced.
std::string fake_tool_script() { return script_with({}, {}); }

std::string fake_tool_script(std::string_view branch, std::string_view body) {
  if (!is_fake_branch(branch)) throw std::invalid_argument(fmt::format("the fake tool has no branch '{}'", branch));
  return script_with(branch, body);
}

}  // namespace self_test
