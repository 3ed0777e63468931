/*
 * Parses a tool's stdout as JSON and backs the assertions made on it. A lookup yields a reference
 * to the value found or to a shared null, so lookups can be chained, and ReportValue carries the
 * path along with it. An assertion that holds just returns; one that fails ends in fail_about,
 * which adds the path and the printed report.
 */
#include "report.h"

#include <fmt/format.h>

#include "assertions.h"
#include "text.h"

namespace golden {

namespace {
// Lookups return references, so the null they give for a miss must outlive the call.
const Json kNull;
}

const Json& member(const Json& value, std::string_view key) {
  if (!value.is_object()) return kNull;
  const auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

const Json& element(const Json& value, std::size_t index) {
  // Both tests must come before the const operator[], which throws on a non-array and does not
  // check the range.
  if (!value.is_array() || index >= value.size()) return kNull;
  return value[index];
}

bool has_member(const Json& value, std::string_view key) { return value.is_object() && value.contains(key); }

bool equals_string(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// An indent of -1 keeps the text on one line. The default error handler would throw on invalid
// UTF-8, hence replace.
std::string render(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json parse_report(std::string_view stdout_bytes) {
  const std::string text = decode_lossy(stdout_bytes);
  return Json::parse(trim_unicode_whitespace(text));
}

Report read_report(std::string_view stdout_bytes) {
  Report report;
  report.json = parse_report(stdout_bytes);
  report.printed = decode_lossy(stdout_bytes);
  return report;
}

// The path grows even when the lookup misses, so a failure can name what was sought. A dot is
// added only after a non-empty path: list, then [2], then .k.
ReportValue ReportValue::member(std::string_view key) const {
  return ReportValue(report_, &golden::member(*value_, key), path_.empty() ? std::string(key) : fmt::format("{}.{}", path_, key));
}

ReportValue ReportValue::element(std::size_t index) const {
  return ReportValue(report_, &golden::element(*value_, index), fmt::format("{}[{}]", path_, index));
}

namespace {

// A report assertion's failure: its own text, then the member it judged and
// the report that holds it, which stands for the tool's stdout.
[[noreturn]] void fail_about(const ReportValue& value, std::string_view text, SourceLocation where) {
  std::string message(text);
  if (!message.empty()) message += '\n';
  message += fmt::format("  member: {}\n{}", value.path().empty() ? "(the report itself)" : value.path(),
                         labelled_excerpt("  report", value.report().printed, ExcerptEnd::head));
  fail_at(where, message, {.out = true});
}

[[noreturn]] void fail_missing(const ReportValue& value, std::string_view message, std::string_view what,
                               SourceLocation where) {
  // fail_about does not return, so the generic text below is used only when no message was given.
  if (!message.empty()) fail_about(value, message, where);
  fail_about(value, fmt::format("expected {}, found {}", what, value.json().is_null() ? "nothing" : render(value.json())),
             where);
}

}  // namespace

void expect_json_string(const ReportValue& actual, std::string_view expected, std::string_view message,
                        SourceLocation where) {
  if (equals_string(actual.json(), expected)) return;
  fail_about(actual, equality_report_of(render(actual.json()), render(Json(std::string(expected))), message), where);
}

void expect_size(const ReportValue& array, std::size_t expected, std::string_view message,
                 SourceLocation where) {
  if (array.json().size() == expected) return;
  fail_about(array, equality_report(array.json().size(), expected, message), where);
}

void require_array(const ReportValue& value, std::string_view message, SourceLocation where) {
  if (!value.json().is_array()) fail_missing(value, message, "an array", where);
}

// The result refers to the string inside the report's JSON, not to a copy, so the report must
// outlive its use.
const std::string& require_string(const ReportValue& value, std::string_view message, SourceLocation where) {
  if (!value.json().is_string()) fail_missing(value, message, "a string", where);
  return value.json().get_ref<const std::string&>();
}

void require_of(const ReportValue& about, bool condition, std::string_view message, SourceLocation where) {
  if (!condition) fail_about(about, message, where);
}

}  // namespace golden
