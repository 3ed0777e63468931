#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace golden {

// What follows the name of one of GoogleTest's flags: nothing or `=VALUE`
// (`optional`: a switch), `=TEXT`, or `=N` with N a 32-bit integer as strtol reads it.
enum class FlagValue { optional, text, whole_number };

struct GoogleTestFlag {
  std::string_view name;  // after "--gtest_"
  FlagValue value;
};

inline constexpr std::string_view kGoogleTestFlagPrefix = "--gtest_";

// The flags that GoogleTest (1.12) takes from a command line, as it parses
// them; a self-test holds this table to the flags `golden_live --help`
// lists and shows that GoogleTest takes each. Its internal flags are left
// out: nobody types them.
inline constexpr GoogleTestFlag kGoogleTestFlags[] = {
    {"also_run_disabled_tests", FlagValue::optional},
    {"break_on_failure", FlagValue::optional},
    {"brief", FlagValue::optional},
    {"catch_exceptions", FlagValue::optional},
    {"color", FlagValue::text},
    {"death_test_style", FlagValue::text},
    {"death_test_use_fork", FlagValue::optional},
    {"fail_fast", FlagValue::optional},
    {"filter", FlagValue::text},
    {"flagfile", FlagValue::text},
    {"list_tests", FlagValue::optional},
    {"output", FlagValue::text},
    {"print_time", FlagValue::optional},
    {"print_utf8", FlagValue::optional},
    {"random_seed", FlagValue::whole_number},
    {"recreate_environments_when_repeating", FlagValue::optional},
    {"repeat", FlagValue::whole_number},
    {"shuffle", FlagValue::optional},
    {"stack_trace_depth", FlagValue::whole_number},
    {"stream_result_to", FlagValue::text},
    {"throw_on_failure", FlagValue::optional},
};

// How GoogleTest would judge `arg`: nullopt when it is one of its flags in
// a form it takes; else why not, in words for the person who typed it
// ("--gtest_repeat needs a whole number, got 'x'"), or an empty string when
// it is no flag of GoogleTest's at all. GoogleTest itself would answer all
// of these with its whole help on stdout.
std::optional<std::string> google_test_flag_problem(std::string_view arg);

}  // namespace golden
