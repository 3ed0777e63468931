#include "size_text.h"

#include <array>
#include <cmath>
#include <fmt/format.h>
#include <string_view>

namespace velk {

namespace {
constexpr std::array<std::string_view, 7> kUnits = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
constexpr double kStep = 1024.0;
constexpr double kOneDecimalBelow = 9.95;  // 9.96 rounds to "10", shown whole
}  // namespace

std::string size_text(std::uintmax_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Rounding can carry into the next unit: 1023.97 KiB reads "1.0 MiB".
  while (unit + 1 < kUnits.size() && std::round(value) >= kStep) {
    value /= kStep;
    ++unit;
  }
  if (value < kOneDecimalBelow) return fmt::format("{:.1f} {}", value, kUnits[unit]);
  return fmt::format("{:.0f} {}", value, kUnits[unit]);
}

}  // namespace velk
