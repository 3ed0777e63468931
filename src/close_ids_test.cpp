#include "close_ids.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

TEST(CloseIds, NamesNearIdsButNeverTheIdItself) {
  const std::vector<std::string> known{"ada", "adb", "bea", "zed"};
  EXPECT_EQ(close_ids("adda", known), (std::vector<std::string>{"ada"}));
  EXPECT_EQ(close_ids("ada", known), (std::vector<std::string>{"adb"}));
  EXPECT_EQ(close_ids("qqqq", known), std::vector<std::string>{});
}

}  // namespace
}  // namespace velk
