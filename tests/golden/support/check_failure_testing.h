#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/check_failure.h"

namespace golden {

// For tests of the shared steps: runs `step` and returns the message of the
// CheckFailure it throws, or records a test failure when it throws none.
template <class Step>
std::string check_failure_of(Step step) {
  try {
    step();
  } catch (const CheckFailure& failure) {
    return failure.what();
  }
  ADD_FAILURE() << "no CheckFailure was thrown";
  return {};
}

}  // namespace golden
