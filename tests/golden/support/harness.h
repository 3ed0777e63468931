#pragma once

#include <span>
#include <string_view>

namespace golden {

// One check: a function that returns to pass and throws CheckFailure to
// fail. It may run in a worker process (--jobs) that reports to the suite,
// so it must not use GoogleTest's assertion macros.
struct CheckDescriptor {
  std::string_view name;
  void (*function)();
  int line;  // where the check stands in `source_file`, for reports
};

// True when `checks` is sorted by name in ascending byte order with no duplicates.
constexpr bool sorted_by_name(std::span<const CheckDescriptor> checks) {
  for (std::size_t i = 1; i < checks.size(); ++i) {
    if (!(checks[i - 1].name < checks[i].name)) return false;
  }
  return true;
}

// Registers the checks that the command line's words select with GoogleTest
// as the suite "live", in order, reads the rest of the command line and runs
// the selected checks: one after another, or with --jobs=N in N worker
// processes (reported in order all the same). Returns the exit status: 0
// when every selected check passed, 101 when one failed, when the command
// line or one of the suite's variables is invalid, or when it selects no
// check. SIGINT, SIGTERM and SIGHUP end the run at once (see cleanup.h).
int run_checks(std::span<const CheckDescriptor> checks, const char* source_file, int argc, char** argv);

}  // namespace golden
