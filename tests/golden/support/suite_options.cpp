#include "suite_options.h"

#include "gtest_flags.h"
#include "program_name.h"
#include "suggest.h"
#include "text.h"
#include "workers.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fmt/format.h>

namespace golden {

namespace {

// Where sandboxes go, given TMPDIR's value (nullptr when unset): it when
// not empty, else /tmp; made absolute against the suite's working directory.
std::filesystem::path temp_dir_from(const char* tmpdir) {
  const std::filesystem::path given = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  // Absolute even when TMPDIR is relative: the tool may start in another directory.
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(given, ignored);
  return absolute.empty() ? given : absolute;
}

// "" or unset: none; "failed"; "all". Anything else: nullopt.
std::optional<KeepPolicy> keep_policy_from(const char* value) {
  const std::string_view text = value == nullptr ? "" : value;
  if (text.empty()) return KeepPolicy::none;
  if (text == "failed") return KeepPolicy::failed;
  if (text == "all") return KeepPolicy::all;
  return std::nullopt;
}

std::optional<long> whole_number(std::string_view text, long low, long high) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::chrono::seconds> time_limit_from(std::string_view text) {
  const auto seconds = whole_number(text, 1, kMaxTimeLimitSeconds);
  if (!seconds) return std::nullopt;
  return std::chrono::seconds(*seconds);
}

bool is_help_request(std::string_view arg) {
  for (const OwnOptionRow& row : kOwnOptions) {
    if (row.option != OwnOption::help) continue;
    for (const std::string_view spelling : row.spellings) {
      if (!spelling.empty() && arg == spelling) return true;
    }
  }
  return false;
}

bool is_positional(std::string_view arg) { return !arg.empty() && arg.front() != '-' && !is_help_request(arg); }

void take_value(OwnOption option, std::string_view value, SuiteOptions& options, std::string& error) {
  if (option == OwnOption::jobs) {
    const auto jobs = whole_number(value, 0, kMaxJobs);
    if (jobs) options.jobs = static_cast<int>(*jobs);
    else error = fmt::format("--jobs needs a whole number from 0 (one per core) to {}, got '{}'", kMaxJobs, value);
  } else {
    options.time_limit = time_limit_from(value);
    if (!options.time_limit) {
      error = fmt::format("--timeout needs a whole number of seconds from 1 to {}, got '{}'", kMaxTimeLimitSeconds, value);
    }
  }
}

void take_switch(OwnOption option, SuiteOptions& options) {
  switch (option) {
    case OwnOption::exact: options.exact = true; break;
    case OwnOption::list: options.list = true; break;
    case OwnOption::help: options.help = true; break;
    case OwnOption::version: options.version = true; break;
    case OwnOption::jobs:
    case OwnOption::timeout: break;
  }
}

// Reads one of the suite's own options, starting at args[i], into
// `options`, and advances `i` past a separate value. Returns false when
// args[i] is not one; sets `error` when it is one with a bad or no value.
bool take_option(std::span<const std::string_view> args, std::size_t& i, SuiteOptions& options, std::string& error) {
  const std::string_view arg = args[i];
  for (const OwnOptionRow& row : kOwnOptions) {
    for (const std::string_view name : row.spellings) {
      if (name.empty()) continue;
      if (row.value.empty()) {
        if (arg != name) continue;
        take_switch(row.option, options);
        return true;
      }
      if (arg == name) {
        // An option in its place means the value was left out.
        if (i + 1 == args.size() || args[i + 1].starts_with("--")) {
          error = fmt::format("{} needs a value: {} N or {}=N", name, name, name);
        } else {
          take_value(row.option, args[++i], options, error);
        }
        return true;
      }
      if (arg.starts_with(name) && arg.substr(name.size()).starts_with('=')) {
        take_value(row.option, arg.substr(name.size() + 1), options, error);
        return true;
      }
    }
  }
  return false;
}

// The long options a mistyped one is compared with: the suite's own and
// GoogleTest's.
std::vector<std::string> known_long_options() {
  std::vector<std::string> known;
  for (const OwnOptionRow& row : kOwnOptions) {
    for (const std::string_view name : row.spellings) {
      if (name.starts_with("--")) known.emplace_back(name);
    }
  }
  for (const GoogleTestFlag& flag : kGoogleTestFlags) known.push_back(fmt::format("{}{}", kGoogleTestFlagPrefix, flag.name));
  return known;
}

// An argument that is neither a word, nor the suite's option, nor a flag
// that GoogleTest takes, refused here: GoogleTest would answer some with its
// whole help, and leave the others.
void refuse_unknown(std::string_view arg, ParsedCommandLine& parsed) {
  if (!parsed.error.empty()) return;
  const std::optional<std::string> problem = google_test_flag_problem(arg);
  if (problem && !problem->empty()) {
    parsed.error = *problem;
    return;
  }
  // A control character in the word would reach the terminal as is.
  parsed.error = fmt::format("unknown option '{}'; run {} --help to see the options", render_visible(arg), kProgram);
  const std::string_view spelled = arg.substr(0, arg.find('='));
  parsed.suggestion = velk::did_you_mean(velk::suggestions(spelled, known_long_options()));
}

// The variables come first, so that an option given on the command line wins.
void read_variables(const EnvironmentReader& read_env, SuiteOptions& options, std::string& error) {
  const char* keep = read_env("GOLDEN_LIVE_KEEP");
  if (const auto policy = keep_policy_from(keep)) {
    options.keep = *policy;
  } else {
    error = fmt::format("GOLDEN_LIVE_KEEP must be 'failed', 'all' or empty, got '{}'", keep);
  }
  options.golden_mode = choose_golden_mode(read_env(kUpdateVariable), read_env(kCiVariable));
  const char* worker = read_env(kWorkerVariable);
  options.worker = worker != nullptr && std::string_view(worker) == "1";
  const char* tmpdir = read_env("TMPDIR");
  options.temp_dir_from_tmpdir = tmpdir != nullptr && *tmpdir != '\0';
  options.temp_dir = temp_dir_from(options.temp_dir_from_tmpdir ? tmpdir : nullptr);
  const char* no_color = read_env("NO_COLOR");
  options.no_color = no_color != nullptr && *no_color != '\0';
  const char* timeout = read_env("GOLDEN_LIVE_TIMEOUT");
  if (timeout != nullptr && *timeout != '\0') {
    options.time_limit = time_limit_from(timeout);
    if (!options.time_limit && error.empty()) {
      error = fmt::format("GOLDEN_LIVE_TIMEOUT must be a whole number of seconds from 1 to {}, got '{}'",
                          kMaxTimeLimitSeconds, timeout);
    }
  }
}

}  // namespace

ParsedCommandLine parse_suite_command_line(std::span<const std::string_view> args, const EnvironmentReader& read_env) {
  ParsedCommandLine parsed;
  read_variables(read_env, parsed.options, parsed.error);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (i == 0) {
      parsed.rest.emplace_back(arg);
    } else if (is_positional(arg)) {
      parsed.options.words.emplace_back(arg);
    } else if (std::string error; take_option(args, i, parsed.options, error)) {
      if (parsed.error.empty()) parsed.error = error;
    } else if (google_test_flag_problem(arg) == std::nullopt) {
      parsed.rest.emplace_back(arg);
    } else {
      refuse_unknown(arg, parsed);
    }
  }
  return parsed;
}

bool selected_by_words(std::string_view name, const SuiteOptions& options) {
  if (options.words.empty()) return true;
  for (const std::string& word : options.words) {
    if (options.exact ? (word == name || word == fmt::format("live.{}", name)) : name.find(word) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::vector<SelectionHint> selection_hints(std::string_view word, std::span<const std::string_view> names, bool exact) {
  // Every word that selects a check: whole names, and runs of their parts.
  std::vector<std::string> known;
  const auto add = [&known](std::string_view candidate) {
    if (std::find(known.begin(), known.end(), candidate) == known.end()) known.emplace_back(candidate);
  };
  for (const std::string_view name : names) {
    add(name);
    if (exact) continue;
    std::vector<std::size_t> starts{0};
    for (std::size_t at = name.find('_'); at != std::string_view::npos; at = name.find('_', at + 1)) starts.push_back(at + 1);
    for (std::size_t first = 0; first < starts.size(); ++first) {
      for (std::size_t last = first; last < starts.size(); ++last) {
        const std::size_t end = last + 1 < starts.size() ? starts[last + 1] - 1 : name.size();
        add(name.substr(starts[first], end - starts[first]));
      }
    }
  }
  std::vector<SelectionHint> hints;
  SuiteOptions as_given;
  as_given.exact = exact;
  for (const std::string& close : velk::suggestions(word, known)) {
    SelectionHint hint{close, {}};
    as_given.words = {close};
    for (const std::string_view name : names) {
      if (selected_by_words(name, as_given)) hint.selects.push_back(name);
    }
    hints.push_back(std::move(hint));
  }
  return hints;
}

std::string describe_hints(const std::vector<SelectionHint>& hints) {
  if (hints.empty()) return "";
  constexpr std::size_t kNamesShown = 3;
  const SelectionHint& best = hints.front();
  std::string names;
  for (std::size_t i = 0; i < best.selects.size() && i < kNamesShown; ++i) names += (i == 0 ? "" : ", ") + std::string(best.selects[i]);
  if (best.selects.size() > kNamesShown) names += fmt::format(" and {} more", best.selects.size() - kNamesShown);
  if (best.selects.size() == 1 && best.selects.front() == best.word) return fmt::format("did you mean '{}'?", best.word);
  return fmt::format("did you mean '{}' ({})?", best.word, names);
}

namespace {

// Glob match with * (any run) and ? (any one character) over the whole text.
bool glob_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++, resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1, t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool any_pattern_matches(std::string_view patterns, std::string_view name) {
  while (true) {
    const std::size_t colon = patterns.find(':');
    if (glob_matches(patterns.substr(0, colon), name)) return true;
    if (colon == std::string_view::npos) return false;
    patterns.remove_prefix(colon + 1);
  }
}

}  // namespace

bool matches_test_filter(std::string_view full_name, std::string_view filter) {
  const std::size_t dash = filter.find('-');
  std::string_view positive = filter.substr(0, dash);
  // An empty positive part means "everything" only before a negative part.
  if (positive.empty() && dash != std::string_view::npos) positive = "*";
  if (!any_pattern_matches(positive, full_name)) return false;
  return dash == std::string_view::npos || !any_pattern_matches(filter.substr(dash + 1), full_name);
}

}  // namespace golden
