#include "out_of_memory.h"

#include <gtest/gtest.h>

#include <string>

namespace velk {
namespace {

// A shortage inside a step is told with that step; one inside a step
// inside another keeps the innermost step, which is where it ran out.
TEST(During, NamesTheInnermostStepThatRanOutOfMemory) {
  try {
    during(kReadingRegistry, []() -> std::string { throw std::bad_alloc(); });
    FAIL() << "nothing was thrown";
  } catch (const OutOfMemory& e) {
    EXPECT_STREQ(e.step(), kReadingRegistry);
  }
  try {
    during(kClearingContexts, [] { return during(kUpdatingRegistry, []() -> int { throw std::bad_alloc(); }); });
    FAIL() << "nothing was thrown";
  } catch (const OutOfMemory& e) {
    EXPECT_STREQ(e.step(), kUpdatingRegistry);
  }
  EXPECT_EQ(during(kClearingContexts, [] { return 7; }), 7);
}

}  // namespace
}  // namespace velk
