/*
 * Builds a shell command that repeats a launch. replay_line sends the directory, variable values,
 * program and arguments through shell_quoted, which chooses between bare, single-quoted and
 * escaped forms; variable names go in unquoted.
 */
#include "replay.h"

#include <fmt/format.h>

#include <algorithm>

#include "text.h"

namespace golden {

namespace {

bool needs_no_quotes(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string dollar_quoted(std::string_view word) {
  std::string out = "$'";
  for (const char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
    } else if (is_control(byte) || byte >= 0x80) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

std::string shell_quoted(std::string_view word) {
  // An empty word passes all_of, and written bare it would vanish from the command, so it goes on
  // to become ''.
  if (!word.empty() && std::all_of(word.begin(), word.end(), needs_no_quotes)) return std::string(word);
  const bool plain = is_valid_utf8(word) &&
                     std::none_of(word.begin(), word.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); });
  if (!plain) return dollar_quoted(word);
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and reopens it.
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string replay_line(const LaunchCommand& command, const std::filesystem::path& suite_dir) {
  const std::filesystem::path dir = command.working_dir().value_or(suite_dir);
  std::string line = fmt::format("(cd {} &&", shell_quoted(dir.string()));
  for (const auto& [name, value] : command.env_overrides()) line += fmt::format(" {}={}", name, shell_quoted(value));
  std::string program = command.program();
  // The path is normalized as text, without asking the file system: build/../build/velk under
  // /work becomes /work/build/velk. An empty program stays empty.
  if (!program.empty() && program.front() != '/') program = (suite_dir / program).lexically_normal().string();
  line += " " + shell_quoted(program);
  for (const std::string& arg : command.args()) line += " " + shell_quoted(arg);
  return line + ")";
}

}  // namespace golden
