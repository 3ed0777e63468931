#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace golden {

// Which sandboxes outlive their checks (GOLDEN_LIVE_KEEP).
enum class KeepPolicy { none, failed, all };

// "" or unset: none; "failed"; "all". Anything else: nullopt.
std::optional<KeepPolicy> keep_policy_from(const char* value);

// The policy in force: GOLDEN_LIVE_KEEP as read now, none when unset or not
// one of the known values (the suite refuses those at its start).
KeepPolicy keep_policy();

// The most worker processes --jobs may ask for.
inline constexpr int kMaxJobs = 64;

// What golden_live's own options and variables ask for; GoogleTest's flags
// are left to it.
struct SuiteOptions {
  int jobs = 1;                                     // --jobs=N; 0: one per core
  std::optional<std::chrono::seconds> time_limit;   // --timeout=S, else GOLDEN_LIVE_TIMEOUT
  KeepPolicy keep = KeepPolicy::none;               // GOLDEN_LIVE_KEEP
  std::vector<std::string> words;                   // positional: select checks by name
  bool exact = false;                               // --exact: words are whole names
  bool list = false;                                // --list: print the selection, run nothing
  bool no_color = false;                            // NO_COLOR set and not empty
  bool help = false;                                // --help, -h, -?, /?: print the help, run nothing
};

struct ParsedCommandLine {
  SuiteOptions options;
  std::vector<std::string> rest;  // for GoogleTest, in order, program name first
  std::string error;              // empty when the command line and variables are usable
};

using EnvironmentReader = std::function<const char*(const char*)>;

// Splits `args` (program name first) into the suite's options and the rest,
// reading the suite's variables through `read_env`.
ParsedCommandLine parse_suite_command_line(std::span<const std::string_view> args, const EnvironmentReader& read_env);

// Whether the positional words select check `name`: any word contained in
// the name (with --exact: equal to it, or to "live.<name>"). No words select
// every check.
bool selected_by_words(std::string_view name, const SuiteOptions& options);

// Whether GoogleTest's filter ("pos1:pos2-neg1:neg2", with * and ?) lets the
// test `full_name` ("live.golden_list_empty") run.
bool matches_test_filter(std::string_view full_name, std::string_view filter);

}  // namespace golden
