#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include "source_location.h"
#include <string>
#include <string_view>

namespace golden {

// Reading the pick-spec report: a lookup never fails by itself, and only a
// JSON string equals a string.

using Json = nlohmann::json;

// The member `key` of `value`, or null when `value` is not an object or has no such member.
const Json& member(const Json& value, std::string_view key);

// Element `index` of `value`, or null when `value` is not an array or is too short.
const Json& element(const Json& value, std::size_t index);

// Whether `value` is an object holding a member `key`, whatever its value (null included).
bool has_member(const Json& value, std::string_view key);

// Whether `value` is a JSON string with exactly the characters of `text`.
bool equals_string(const Json& value, std::string_view text);

// One JSON document from the tool's stdout bytes: decoded with U+FFFD for
// invalid UTF-8 and trimmed of Unicode white space. Throws
// nlohmann::json::parse_error, whose text carries line and column.
Json parse_report(std::string_view stdout_bytes);

// The value rendered for a diagnostic (invalid UTF-8 replaced).
std::string render(const Json& value);

// The report as the tool printed it (decoded) and as parsed.
struct Report {
  std::string printed;
  Json json;
};

// A value in a report and the path that reached it (`options[0].label`),
// for assertions that name the member they judge. Refers to the report,
// which must outlive it.
class ReportValue {
 public:
  explicit ReportValue(const Report& report) : report_(&report), value_(&report.json) {}

  const Json& json() const { return *value_; }
  // Empty for the report itself.
  const std::string& path() const { return path_; }
  const Report& report() const { return *report_; }

  ReportValue member(std::string_view key) const;
  ReportValue element(std::size_t index) const;

 private:
  ReportValue(const Report* report, const Json* value, std::string path)
      : report_(report), value_(value), path_(std::move(path)) {}

  const Report* report_;
  const Json* value_;
  std::string path_;
};

// Parses the tool's stdout as parse_report does, keeping what it printed.
Report read_report(std::string_view stdout_bytes);

inline ReportValue member(const ReportValue& value, std::string_view key) { return value.member(key); }
inline ReportValue element(const ReportValue& value, std::size_t index) { return value.element(index); }
inline bool has_member(const ReportValue& value, std::string_view key) { return has_member(value.json(), key); }

// Assertions on a report. Each failure adds, after its own text, the member
// path and the report as printed (escaped; the start of a huge one).

// Equality assertion of a report value against a string; shows the value as JSON.
void expect_json_string(const ReportValue& actual, std::string_view expected, std::string_view message = {},
                        SourceLocation where = SourceLocation::current());

// Equality assertion on the number of elements of an array.
void expect_size(const ReportValue& array, std::size_t expected, std::string_view message = {},
                 SourceLocation where = SourceLocation::current());

// Presence assertion: `value` must be a JSON array / string. With no message,
// the generic report of a missing value.
void require_array(const ReportValue& value, std::string_view message = {},
                   SourceLocation where = SourceLocation::current());
const std::string& require_string(const ReportValue& value, std::string_view message = {},
                                  SourceLocation where = SourceLocation::current());

// Condition assertion about `about`: stops the check with `message`.
void require_of(const ReportValue& about, bool condition, std::string_view message,
                SourceLocation where = SourceLocation::current());

}  // namespace golden
