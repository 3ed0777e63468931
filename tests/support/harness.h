#pragma once

#include <span>
#include <string_view>

namespace golden {

// One check: a function that returns to pass and throws CheckFailure to
// fail. It may run on a worker thread (--jobs), so it must not use
// GoogleTest's assertion macros.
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

// Registers `checks` with GoogleTest as the suite "live", in order, reads the
// command line and runs the selected checks: one after another, or with
// --jobs=N on N threads at once (reported in order all the same). Returns the
// exit status: 0 when every selected check passed, 101 when one failed, when
// the command line is invalid (an unknown option or argument, a bad --jobs),
// or when it selects no check.
int run_checks(std::span<const CheckDescriptor> checks, const char* source_file, int argc, char** argv);

}  // namespace golden
