#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace golden {

// Where the suite's project lies, fixed when the suite is built (project_root.cpp).
std::filesystem::path project_root();

// project_root()/tests/golden/live, built anew on every call.
std::filesystem::path golden_dir();

inline constexpr std::string_view kExitCodeExtension = "exitcode";
inline constexpr std::string_view kStdoutExtension = "stdout";

// `<dir>/<name>.<extension>`.
std::filesystem::path golden_file_in(const std::filesystem::path& dir, std::string_view name,
                                     std::string_view extension);

// The bytes of `<name>.stdout` in the golden directory, unchanged.
// Stops the check with "Failed to read <path>: <reason>".
std::string golden_stdout(std::string_view name);

// The exit code held in `<name>.exitcode`: UTF-8 text holding one signed
// 32-bit decimal, white space around it allowed. Stops the check with
// "Failed to read <path>: <reason>" for a file that cannot be read or is not
// UTF-8, and with the parse error's kind otherwise.
std::int32_t golden_exitcode(std::string_view name);

// The two readers on another directory, for tests of the readers themselves.
std::string golden_stdout_in(const std::filesystem::path& dir, std::string_view name);
std::int32_t golden_exitcode_in(const std::filesystem::path& dir, std::string_view name);

enum class ExitCodeError { none, empty, invalid_digit, too_large, too_small };

struct ExitCodeParse {
  std::int32_t value = 0;
  ExitCodeError error = ExitCodeError::none;
};

// Parses the text of an exit-code file (already valid UTF-8): trimmed of
// Unicode white space, then an optional single '+' or '-' and at least one
// ASCII digit, nothing else.
ExitCodeParse parse_exit_code(std::string_view text);

// "cannot parse integer from empty string" and the like.
std::string describe(ExitCodeError error);

}  // namespace golden
