#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// The exit code a golden check expects for scenario `golden_name`. When the
// check's settings ask to re-record, `<name>.exitcode` is
// rewritten unless it already holds `actual`, a line naming it is printed on
// stdout, and `actual` is returned. Otherwise it is golden_exitcode(name).
// Throws CheckFailure.
std::int32_t expected_exit_code(std::string_view golden_name, std::int32_t actual);

// The same for the stdout bytes of `<name>.stdout`.
std::string expected_stdout(std::string_view golden_name, std::string_view actual);

// Re-recording in one directory. When the file differs from `actual` (it is
// missing, unreadable, or holds something else), it is replaced atomically
// and the line to print is returned: "golden_live: re-recorded <path>: <old> -> <new>".
// A file that already agrees is left untouched and nullopt comes back.
// Throws CheckFailure when the file cannot be written, and for an exit code
// of -1 (the tool ended by a signal), which is never recorded.
std::optional<std::string> rerecord_exit_code_in(const std::filesystem::path& dir, std::string_view golden_name,
                                                 std::int32_t actual);
std::optional<std::string> rerecord_stdout_in(const std::filesystem::path& dir, std::string_view golden_name,
                                              std::string_view actual);

}  // namespace golden
