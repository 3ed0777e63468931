#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "golden_mode.h"

namespace golden {

// Which sandboxes outlive their checks (GOLDEN_LIVE_KEEP).
enum class KeepPolicy { none, failed, all };

// The most worker processes --jobs may ask for.
inline constexpr int kMaxJobs = 64;

// The longest --timeout (and GOLDEN_LIVE_TIMEOUT), in seconds: a day.
inline constexpr long kMaxTimeLimitSeconds = 86400;

// golden_live's exit status when a selected check failed, for a bad option
// or variable, and when no check is selected.
inline constexpr int kSuiteFailedExit = 101;

// The suite's own options, one row each in kOwnOptions: the one table that
// parses them, that a mistyped option is compared with, and that --help
// prints (suite_help.h).
enum class OwnOption { exact, list, jobs, timeout, help, version };
struct OwnOptionRow {
  OwnOption option;
  // Every spelling, in the order help shows them; empty ones are unused.
  // The one starting with "--" is the one suggested for a mistyped option.
  // Help shows those starting with '-' ("/?" works, unadvertised).
  std::array<std::string_view, 4> spellings;
  // The value's name in help ("N"), given as `--name=VALUE` or as
  // `--name VALUE`; empty for a switch.
  std::string_view value;
  // What it does, for help; {max_jobs} and {max_seconds} stand for the
  // limits above.
  std::string_view help;
  // Whether the usage line shows it: it shapes a run, rather than printing
  // something instead of one.
  bool shapes_run;
};
inline constexpr OwnOptionRow kOwnOptions[] = {
    {OwnOption::exact, {"--exact"}, "", "WORDs must be whole check names", true},
    {OwnOption::list, {"--list"}, "", "print the names of the selected checks, run nothing", true},
    {OwnOption::jobs, {"--jobs"}, "N", "run the checks in N worker processes (0: one per core; at most {max_jobs})", true},
    {OwnOption::timeout, {"--timeout"}, "SECONDS", "stop each run of the tool after SECONDS (1 to {max_seconds})", true},
    {OwnOption::help, {"-h", "-?", "--help", "/?"}, "", "print this help, run nothing", false},
    {OwnOption::version, {"--version"}, "", "print the suite's version, run nothing", false},
};

// The suite's settings: what golden_live's own options and variables ask
// for, read once at its start; GoogleTest's flags are left to it. The
// harness hands them to every check (check_scope.h); nothing else reads
// the environment, except the tool path's own step (VELK_BINARY).
struct SuiteOptions {
  int jobs = 1;                                     // --jobs=N; 0: one per core
  std::optional<std::chrono::seconds> time_limit;   // --timeout=S, else GOLDEN_LIVE_TIMEOUT
  KeepPolicy keep = KeepPolicy::none;               // GOLDEN_LIVE_KEEP
  std::vector<std::string> words;                   // positional: select checks by name
  bool exact = false;                               // --exact: words are whole names
  bool list = false;                                // --list: print the selection, run nothing
  bool no_color = false;                            // NO_COLOR set and not empty
  GoldenModeChoice golden_mode;                     // GOLDEN_LIVE_UPDATE and CI
  bool worker = false;                              // a worker process of a parallel run
  // Where sandboxes go: TMPDIR when set and not empty, else /tmp; absolute.
  std::filesystem::path temp_dir = "/tmp";
  bool temp_dir_from_tmpdir = false;                // TMPDIR named it
  bool help = false;                                // --help, -h, -?, /?: print the help, run nothing
  bool version = false;                             // --version: print the suite's version, run nothing
};

struct ParsedCommandLine {
  SuiteOptions options;
  std::vector<std::string> rest;  // for GoogleTest, in order, program name first
  std::string error;              // empty when the command line and variables are usable
  std::string suggestion;         // "did you mean '--jobs'?" after an unknown option; else empty
};

using EnvironmentReader = std::function<const char*(const char*)>;

// Splits `args` (program name first) into the suite's options and the rest
// (the flags GoogleTest takes), reading the suite's variables through
// `read_env`. Anything else starting with '-' is an error here.
ParsedCommandLine parse_suite_command_line(std::span<const std::string_view> args, const EnvironmentReader& read_env);

// Whether the positional words select check `name`: any word contained in
// the name (with --exact: equal to it, or to "live.<name>"). No words select
// every check.
bool selected_by_words(std::string_view name, const SuiteOptions& options);

// For a selection word that selects none of `names`: the words close to it
// that would (a part of a name between underscores, or a run of parts:
// "fork", "pick_spec"; with --exact, whole names), best first, each with
// the names it selects.
struct SelectionHint {
  std::string word;
  std::vector<std::string_view> selects;
};
std::vector<SelectionHint> selection_hints(std::string_view word, std::span<const std::string_view> names, bool exact);

// "did you mean 'fork' (fork_invalid_src_id_rejected, fork_no_context_exits_1)?",
// naming at most three checks of the first hint; empty without hints.
std::string describe_hints(const std::vector<SelectionHint>& hints);

// Whether GoogleTest's filter ("pos1:pos2-neg1:neg2", with * and ?) lets the
// test `full_name` ("live.golden_list_empty") run.
bool matches_test_filter(std::string_view full_name, std::string_view filter);

}  // namespace golden
