/*
 * Turns a SuiteRun into a verdict with a message that explains it. The two verdicts on checks
 * first demand a written report covering the full list from check_names(), so a run that stopped
 * early cannot look good merely because it holds no failures. They then go through the failures
 * check by check and compare the exit code last. Leftover sandboxes are judged separately, so a
 * test has to ask for both.
 */
#include "suite_outcome.h"

#include <algorithm>
#include <fmt/format.h>

#include "support/text.h"

namespace self_test {

namespace {

std::vector<std::string> names_of(const SuiteRun& run) {
  std::vector<std::string> names;
  for (const auto& [name, failures] : run.checks) names.push_back(name);
  return names;
}

testing::AssertionResult every_check_ran(const SuiteRun& run) {
  if (!run.report_written) return testing::AssertionFailure() << "golden_live wrote no report";
  // Order counts in this comparison: map keys come out sorted by name, while check_names() keeps
  // the order of --list, so equality needs checks registered in sorted order. A run limited to
  // some of the checks fails here.
  if (names_of(run) != check_names()) {
    return testing::AssertionFailure() << "the checks that ran are not all of golden_live's:\n" << describe_checks(run);
  }
  return testing::AssertionSuccess();
}

}  // namespace

std::string describe_checks(const SuiteRun& run) {
  std::string text = fmt::format("exit code {}; {} checks ran\n", run.exit_code, run.checks.size());
  for (const auto& [name, failures] : run.checks) {
    text += fmt::format("  {}: {}\n", name, failures.empty() ? "passed" : "FAILED");
    for (const std::string& message : failures) text += fmt::format("    {}\n", message);
  }
  return text;
}

std::size_t count_of(std::string_view text, std::string_view fragment) {
  std::size_t count = 0;
  // Advances by one character, so overlapping matches count: "aa" occurs twice in "aaa".
  for (std::size_t at = text.find(fragment); at != std::string_view::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

testing::AssertionResult all_checks_passed(const SuiteRun& run) {
  if (auto ran = every_check_ran(run); !ran) return ran;
  for (const auto& [name, failures] : run.checks) {
    if (!failures.empty()) return testing::AssertionFailure() << name << " failed:\n" << describe_checks(run);
  }
  // Reached only when no check failed, so a nonzero code here has a cause that the report does not
  // show.
  if (run.exit_code != 0) return testing::AssertionFailure() << "every check passed but the exit code is " << run.exit_code;
  return testing::AssertionSuccess();
}

testing::AssertionResult only_check_failed(const SuiteRun& run, std::string_view check,
                                           const std::vector<std::string>& fragments) {
  const std::vector<std::string>& names = check_names();
  // Catches a misspelt name first; once past this and every_check_ran, the loop below is certain
  // to meet `check`.
  if (std::find(names.begin(), names.end(), check) == names.end()) {
    return testing::AssertionFailure() << "golden_live has no check " << check;
  }
  if (auto ran = every_check_ran(run); !ran) return ran;
  for (const auto& [name, failures] : run.checks) {
    if (name == check) {
      // Zero failures, meaning the check passed, is rejected here as well as two or more, which
      // also makes front() below valid.
      if (failures.size() != 1) {
        return testing::AssertionFailure() << check << " should fail once:\n" << describe_checks(run);
      }
      for (const std::string& fragment : fragments) {
        if (!golden::contains(failures.front(), fragment)) {
          // Both texts are quoted with escapes so that differences in invisible bytes can be seen.
          return testing::AssertionFailure() << "the failure of " << check << " lacks "
                                             << golden::quote_escaped(fragment) << "; it reads "
                                             << golden::quote_escaped(failures.front());
        }
      }
    } else if (!failures.empty()) {
      return testing::AssertionFailure() << name << " should pass:\n" << describe_checks(run);
    }
  }
  if (run.exit_code != 101) return testing::AssertionFailure() << "a check failed but the exit code is " << run.exit_code;
  return testing::AssertionSuccess();
}

testing::AssertionResult no_sandbox_left(const SuiteRun& run) {
  if (run.leftovers.empty()) return testing::AssertionSuccess();
  testing::AssertionResult result = testing::AssertionFailure();
  result << "left in the temporary directory:";
  for (const std::string& entry : run.leftovers) result << ' ' << golden::quote_escaped(entry);
  return result;
}

}  // namespace self_test
