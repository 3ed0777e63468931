#pragma once

#include <string>

namespace golden {

// GOLDEN_LIVE_UPDATE=1 makes the golden checks re-record the golden files
// from what the tool did instead of judging the tool against them. CI must
// never do that: a build would then agree with whatever it produced.
inline constexpr const char* kUpdateVariable = "GOLDEN_LIVE_UPDATE";
inline constexpr const char* kCiVariable = "CI";

enum class GoldenMode { judge, rerecord, refused };

// What the two variables ask of a run. `refusal` is the line to print on
// stderr when the mode is `refused`, and empty otherwise.
struct GoldenModeChoice {
  GoldenMode mode = GoldenMode::judge;
  std::string refusal;
};

// The decision from the variables' values (nullptr when unset): GOLDEN_LIVE_UPDATE
// unset, empty or "0" judges; "1" re-records unless CI is set (to any value,
// even empty); any other value is refused.
GoldenModeChoice choose_golden_mode(const char* update, const char* ci);

}  // namespace golden
