#include "size_text.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

TEST(SizeText, PowersOf1024WithOneDecimalBelowTen) {
  const struct {
    std::uintmax_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1229, "1.2 KiB"},
      {10188, "9.9 KiB"},
      {10199, "10 KiB"},  // 9.96 KiB: whole units from here
      {1024 * 1023 + 1000, "1.0 MiB"},  // 1023.98 KiB rounds into the next unit
      {1258291, "1.2 MiB"},
      {12ull << 20, "12 MiB"},
      {340ull << 30, "340 GiB"},
      {UINTMAX_MAX, "16 EiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace velk
