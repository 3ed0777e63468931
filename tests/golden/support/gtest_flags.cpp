/*
 * Judges one argument against the header's flag table by prefix, then name, then value, returning
 * as soon as one step settles the answer.
 */
#include "gtest_flags.h"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "text.h"

namespace golden {

namespace {

// As GoogleTest reads an integer flag: strtol's whole string, within 32 bits.
bool is_whole_number(const std::string& text) {
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so a stale error would reject a good
  // number.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  return *end == '\0' && errno == 0 && value >= INT_MIN && value <= INT_MAX;
}

const GoogleTestFlag* flag_named(std::string_view name) {
  for (const GoogleTestFlag& flag : kGoogleTestFlags) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> google_test_flag_problem(std::string_view arg) {
  if (!arg.starts_with(kGoogleTestFlagPrefix)) return std::string();
  const std::size_t equals = arg.find('=');
  // For `--gtest_repeat=5`, `equals` is 14 and the count 14 - 8 = 6, giving `repeat`; without `=`
  // the count is huge and substr stops at the end.
  const std::string_view name = arg.substr(kGoogleTestFlagPrefix.size(), equals - kGoogleTestFlagPrefix.size());
  const GoogleTestFlag* flag = flag_named(name);
  if (flag == nullptr) return std::string();
  // A switch passes bare or with whatever follows `=`.
  if (flag->value == FlagValue::optional) return std::nullopt;
  const std::string_view spelled = arg.substr(0, equals);
  if (equals == std::string_view::npos) {
    return fmt::format("{} needs a value: {}={}", spelled, spelled, flag->value == FlagValue::text ? "VALUE" : "N");
  }
  const std::string value(arg.substr(equals + 1));
  if (flag->value == FlagValue::whole_number && !is_whole_number(value)) {
    return fmt::format("{} needs a whole number, got '{}'", spelled, render_visible(value));
  }
  return std::nullopt;
}

}  // namespace golden
