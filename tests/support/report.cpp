/*
 * Looks values up in a parsed JSON report and checks them, passing a mismatch to fail() as
 * readable text. Lookups return a reference into the given value or to one shared null, so they
 * can be chained without copying. The raw bytes are decoded before the JSON parser sees them.
 */
#include "report.h"

#include <fmt/format.h>

#include "assertions.h"
#include "text.h"

namespace golden {

namespace {
// Gives a failed lookup something to refer to that outlives the call.
const Json kNull;
}

const Json& member(const Json& value, std::string_view key) {
  if (!value.is_object()) return kNull;
  const auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

const Json& element(const Json& value, std::size_t index) {
  if (!value.is_array() || index >= value.size()) return kNull;
  return value[index];
}

bool has_member(const Json& value, std::string_view key) { return value.is_object() && value.contains(key); }

bool equals_string(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// With the library's default strict handler, dump() would throw on invalid UTF-8 and hide the
// failure being reported.
std::string render(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void expect_json_string(const Json& actual, std::string_view expected, std::string_view message) {
  if (equals_string(actual, expected)) return;
  fail(equality_report_of(render(actual), render(Json(std::string(expected))), message));
}

namespace {
[[noreturn]] void fail_missing(std::string_view message, std::string_view what, const Json& value) {
  if (!message.empty()) fail(std::string(message));
  // A JSON null and an absent member both read as "nothing" here.
  fail(fmt::format("expected {}, found {}", what, value.is_null() ? "nothing" : render(value)));
}
}  // namespace

void require_array(const Json& value, std::string_view message) {
  if (!value.is_array()) fail_missing(message, "an array", value);
}

const std::string& require_string(const Json& value, std::string_view message) {
  if (!value.is_string()) fail_missing(message, "a string", value);
  return value.get_ref<const std::string&>();
}

Json parse_report(std::string_view stdout_bytes) {
  const std::string text = decode_lossy(stdout_bytes);
  return Json::parse(trim_unicode_whitespace(text));
}

}  // namespace golden
