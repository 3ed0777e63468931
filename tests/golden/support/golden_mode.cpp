/*
 * Decides from two variable values whether a run judges, re-records or refuses, and words the
 * refusal. The order of the tests matters: judging is settled before CI is looked at, and a bad
 * value is refused as such even under CI.
 */
#include "golden_mode.h"

#include <fmt/format.h>

#include <string_view>

#include "program_name.h"
#include "text.h"

namespace golden {

namespace {

std::string refusal_of_value(const char* update) {
  return fmt::format(
      "{}: {} must be 1 to re-record the golden files, or 0, empty or unset to judge against them; got {}", kProgram,
      kUpdateVariable, quote_escaped(decode_lossy(update)));
}

std::string refusal_under_ci() {
  return fmt::format("{}: {}=1 re-records golden files and is refused when {} is set; unset one of them", kProgram,
                     kUpdateVariable, kCiVariable);
}

}  // namespace

GoldenModeChoice choose_golden_mode(const char* update, const char* ci) {
  // A string_view must not be built from a null pointer, so unset becomes an empty view and shares
  // the path of an empty value.
  const std::string_view value = update == nullptr ? std::string_view() : std::string_view(update);
  if (value.empty() || value == "0") return {GoldenMode::judge, {}};
  // `update` cannot be null here, since an unset value has already returned.
  if (value != "1") return {GoldenMode::refused, refusal_of_value(update)};
  if (ci != nullptr) return {GoldenMode::refused, refusal_under_ci()};
  return {GoldenMode::rerecord, {}};
}

}  // namespace golden
