#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace golden {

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
