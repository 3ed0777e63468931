#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace velk_fuzz {

// A fixed "now", so that an input always takes the same path and a crash
// file replays exactly: 2026-05-10T14:00:00Z.
inline const std::chrono::system_clock::time_point kNow =
    std::chrono::sys_days(std::chrono::year(2026) / std::chrono::May / 10) + std::chrono::hours(14);

// Stops the run as a crash when an invariant of the code under test breaks,
// saying which one; libFuzzer then keeps the input as a crash file.
[[noreturn]] inline void broken(std::string_view what) {
  std::fprintf(stderr, "invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace velk_fuzz
