#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "suite_bench.h"

namespace self_test {

// Judgements of one golden_live run, as AssertionResults so that a test can
// ASSERT or EXPECT them and see the checks' messages when they do not hold.

// Exit 0, and every one of golden_live's checks ran and passed.
testing::AssertionResult all_checks_passed(const SuiteRun& run);

// Exit 101, every one of golden_live's checks ran, `check` alone failed, with
// one message that contains every one of `fragments`.
testing::AssertionResult only_check_failed(const SuiteRun& run, std::string_view check,
                                           const std::vector<std::string>& fragments);

// The run's temporary directory holds nothing: every sandbox was removed.
testing::AssertionResult no_sandbox_left(const SuiteRun& run);

// The checks that ran and their failure messages, for a diagnostic.
std::string describe_checks(const SuiteRun& run);

// How many times `fragment` occurs in `text` (a run's output).
std::size_t count_of(std::string_view text, std::string_view fragment);

}  // namespace self_test
